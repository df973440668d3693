;; A peer nREPL client, run on the JVM by nrepl_peer.py against a qk started
;; with -n: every op the server offers, through the client library's own
;; protocol code. Prints "ok" or "FAIL" a line per check; exits 1 on a failure.
;;
;; Usage: clojure nrepl_client.clj PORT
(require '[nrepl.core :as nrepl])

(def port (Integer/parseInt (first *command-line-args*)))
(def failed (atom false))

(defn check [what ok detail]
  (println (if ok "ok  " "FAIL") what (if ok "" (pr-str detail)))
  (when-not ok (reset! failed true)))

(defn statuses [replies] (set (mapcat #(map name (:status %)) replies)))

(defn send-op [client msg]
  (vec (nrepl/message client msg)))

(with-open [conn (nrepl/connect :port port)
            conn2 (nrepl/connect :port port)]
  (let [c (nrepl/client conn 10000)
        c2 (nrepl/client conn2 10000)]
    (let [rs (send-op c {:op "eval" :code "(println \"hello\") (+ 40 2)"})]
      (check "eval: output, then value and namespace, then done"
             (and (= (map #(select-keys % [:out :value :ns]) (butlast rs))
                     [{:out "hello\n"} {:value "42" :ns "user"}])
                  (= #{"done"} (statuses [(last rs)])))
             rs))
    (let [rs (send-op c {:op "eval" :code "(/ 1 0)"})
          e (first (filter :err rs))]
      (check "eval: an error reply"
             (and e (= "quenk.lang.Error" (:ex e) (:root-ex e))
                  (re-find #"nREPL" (:err e))
                  (contains? (statuses rs) "done"))
             rs))
    (let [rs (send-op c {:op "load-file" :file "(ns peer.loaded)\n(defn twice [x] (* 2 x))"
                         :file-path "peer/loaded.qk" :file-name "loaded.qk"})
          v (send-op c {:op "eval" :code "(in-ns 'user) (peer.loaded/twice 21)"})]
      (check "load-file defines what the file holds"
             (and (= ["#'peer.loaded/twice"] (keep :value rs))
                  (= ["42"] (keep :value v)))
             [rs v]))
    (let [[d] (send-op c {:op "describe"})]
      (check "describe: ten ops and both versions"
             (and (= (set (map name (keys (:ops d))))
                     #{"clone" "close" "eval" "load-file" "describe" "completions" "lookup" "info" "complete"
                       "ls-sessions"})
                  (= {:major "1" :minor "0"} (get-in d [:versions :quenk]) (get-in d [:versions :nrepl])))
             d))
    (let [[r] (send-op c {:op "completions" :prefix "mapc"})]
      (check "completions"
             (some #{{:candidate "mapcat" :type "function"}} (:completions r))
             r))
    (let [[i] (send-op c {:op "info" :sym "mapcat"})
          [l] (send-op c {:op "lookup" :sym "mapcat" :ns "user"})
          [n] (send-op c {:op "info" :sym "no-such-thing-anywhere"})]
      (check "info and lookup"
             (and (= ["mapcat" "user"] [(:name i) (:ns i)])
                  (= {:name "mapcat" :ns "user"} (:info l))
                  (= #{"done" "no-info"} (statuses [n])))
             [i l n]))
    (let [[cl] (send-op c {:op "clone"})
          id (:new-session cl)
          [ls] (send-op c {:op "ls-sessions"})
          [closed] (send-op c {:op "close" :session id})
          [ls2] (send-op c {:op "ls-sessions"})]
      (check "clone, ls-sessions and close"
             (and (re-matches #"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}" (str id))
                  (some #{id} (:sessions ls))
                  (= #{"done" "session-closed"} (statuses [closed]))
                  (not (some #{id} (:sessions ls2))))
             [cl ls closed ls2]))
    (let [rs (send-op c {:op "interrupt"})]
      (check "interrupt" (= #{"done" "session-idle"} (statuses rs)) rs))
    ;; A runaway evaluation stops when its session is interrupted, and the
    ;; session evaluates again.
    (let [sid (nrepl/new-session c)
          pending (future (send-op c {:op "eval" :code "(loop [] (recur))" :session sid :id "peer-runaway"}))
          _ (Thread/sleep 300)
          ir (send-op c {:op "interrupt" :session sid :interrupt-id "peer-runaway"})
          er (deref pending 10000 :timed-out)
          after (send-op c {:op "eval" :code "(+ 1 2)" :session sid})]
      (check "interrupt stops the session's evaluation"
             (and (= #{"done"} (statuses ir)) (not= :timed-out er) (= #{"done" "interrupted"} (statuses er))
                  (= ["3"] (keep :value after)))
             [ir er after]))
    (let [rs (send-op c {:op "no-such-op"})]
      (check "an unknown op" (= #{"done" "error" "unknown-op"} (statuses rs)) rs))
    ;; Two connections at once, on one context.
    (let [a (send-op c2 {:op "eval" :code "(def from-second 7)"})
          b (send-op c {:op "eval" :code "(* from-second 6)"})
          d (send-op c2 {:op "eval" :code "(+ 1 1)"})]
      (check "two connections share the namespaces"
             (and (= ["#'user/from-second"] (keep :value a)) (= ["42"] (keep :value b)) (= ["2"] (keep :value d)))
             [a b d]))))

(shutdown-agents)
(System/exit (if @failed 1 0))
