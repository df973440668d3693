(println (reduce + (map inc (range 1000000))))
