(println (count (apply str (interpose "," (range 200000)))))
