(println (reduce + (filter even? (range 1000000))))
