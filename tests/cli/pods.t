### A var whose client code fails is reported on stderr, and the pod's other vars are defined
$ qk -e '(pods/load-pod "pods/test_pod.py") (pod.json/add 1 2)'
3
--- stderr
pod pod.json: client code eval error for pod.json/broken: CompileError: compiling function position
...
[status 0]

### The pod's "err" text and its own standard error reach the process's standard error
$ qk -e '(pods/load-pod "pods/test_pod.py") (pod.json/talk) (pod.json/own-stderr) (sleep 100) nil' 2>&1 >/dev/null | grep -v "^pod pod.json\|caused by"
to stderr
written by the pod itself
[status 0]

### A pod that ignores the shutdown message and the end of its input is killed when the run ends
$ TEST_POD_MODE=ignoreshutdown TEST_POD_PIDFILE=pid qk -e '(pods/load-pod "pods/test_pod.py") (pod.json/add 1 2)' 2>/dev/null; kill -0 $(cat pid) 2>/dev/null && echo running || echo ended
3
ended
[status 0]

### A pod that offers no shutdown op is killed when the run ends; one that does ends by itself
$ for m in noshutdownop normal; do TEST_POD_MODE=$m TEST_POD_PIDFILE=pid qk -e '(pods/load-pod "pods/test_pod.py") (pod.json/add 1 2)' 2>/dev/null; kill -0 $(cat pid) 2>/dev/null && echo running || echo ended; done
3
ended
3
ended
[status 0]

### A pod whose describe reply is broken is killed at once
$ TEST_POD_MODE=baddescribe TEST_POD_PIDFILE=pid qk -e '(pods/load-pod "pods/test_pod.py")'; kill -0 $(cat pid) 2>/dev/null && echo running || echo ended
error: pod describe failed: pod pods/test_pod.py: bencode decode: bencode: unexpected byte "x"
...
ended
[status 0]

### A pod loaded twice under one id: the second answers, and both are ended when the run ends
$ TEST_POD_PIDFILE=pid1 qk -e '(pods/load-pod "pods/test_pod.py") (os/setenv "TEST_POD_PIDFILE" "pid2") (pods/load-pod "pods/test_pod.py") (= (pod.json/pid) (pods/invoke "pod.json" (quote pod.json/pid) []) (parse-long (slurp "pid2")))' 2>/dev/null; kill -0 $(cat pid1) 2>/dev/null || kill -0 $(cat pid2) 2>/dev/null && echo running || echo ended
true
ended
[status 0]

### Invocation ids count from qk-1 for every pod
$ qk -e '(pods/load-pod "pods/test_pod.py") (os/setenv "TEST_POD_NS" "pod.second") (pods/load-pod "pods/test_pod.py") [(pod.json/id) (pod.json/id) (pod.second/id)]' 2>/dev/null
["qk-1" "qk-2" "qk-1"]
[status 0]

### An unversioned pod is found on PATH by its name
$ PATH=$PWD/pods:$PATH qk -e '(pods/load-pod (quote test_pod.py))' 2>/dev/null
"pod.json"
[status 0]
