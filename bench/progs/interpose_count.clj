(println (count (interpose "," (range 200000))))
