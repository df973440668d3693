(println (loop [i 0 acc 0] (if (< i 10000000) (recur (inc i) (+ acc (rem (* i i) 7))) acc)))
