(println (reduce + (take 1000000 (filter even? (map #(* 3 %) (range))))))
