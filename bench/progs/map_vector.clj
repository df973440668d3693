(let [m (reduce (fn [m i] (assoc m i i)) {} (range 1000000))
      v (reduce conj [] (range 1000000))]
  (println (count m) (count v)))
