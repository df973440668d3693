### The async namespace starts no thread until a task needs one: the timer thread comes with the first timeout
%unsanitized
$ qk -e '(require (quote [async :as a])) (let [threads #(re-find #"Threads:\s+\d+" (slurp "/proc/self/status")) before (threads)] (a/<! (a/timeout 1)) (a/<! (a/timeout 1)) [before (threads)])'
["Threads:\t1" "Threads:\t2"]
[status 0]

### A waiting take that no put will ever meet is a parked thread, not a busy one
$ qk -e '(require (quote [async :as a])) (a/go* (fn [] (a/<! (a/chan)))) (sleep 300) (let [[u s] (map parse-long (take 2 (drop 13 (re-seq #"\S+" (slurp "/proc/self/stat")))))] (< (+ u s) 20))'
true
[status 0]
