(println (loop [i 0 acc 0] (if (< i 10000000) (recur (+ i 1) (+ acc (rem i 7))) acc)))
