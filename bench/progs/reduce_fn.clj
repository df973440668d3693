(println (reduce (fn [a x] (+ a x)) 0 (range 10000000)))
