### Threads, go blocks and threaded children start after the default seccomp filter, which still refuses what it lists
$ qk host/threads_after_filter.qk
nil
nil
42
:from-a-go-block
"a thread ran\n"
"mount: operation not permitted"
"unshare: operation not permitted"
[status 0]

### signal-notify refuses the signals the runtime handles itself, naming them, and installs nothing; a collection with several threads then runs
$ qk host/runtime_signals.qk
"syscall/signal-notify: signal 30 (SIGPWR) is used by the runtime"
"syscall/signal-notify: signal 24 (SIGXCPU) is used by the runtime"
"syscall/signal-notify: signal 27 (SIGPROF) is used by the runtime"
"syscall/signal-notify: signal 32 is used by the runtime"
"syscall/signal-notify: signal 30 (SIGPWR) is used by the runtime"
[:hup-caught false]
[300000 300000 300000 300000]
[status 0]

### The end of a subscription puts back the disposition it found: SIGPIPE is ignored again, and a write to a closed pipe is an error
$ qk host/sigpipe_restored.qk
[:ignored-at-start true]
[:caught true]
[:caught false :ignored true]
"write |1: broken pipe"
[status 0]

### A signal-notify whose task cannot start leaves neither its handler nor its pipe behind
%unsanitized
$ qk host/failed_notify.qk
"unable to start a thread"
{:same-descriptors true :hup-caught false}
[status 0]

### With PATH unset or empty, os/sh, os/exec and syscall/spawn find no program, not even one in the working directory; a name with a slash runs as given
$ printf '#!/bin/sh\necho from the working directory\n' > ls; chmod +x ls; q=$(command -v qk); for path in unset empty; do if [ $path = unset ]; then e="env -i"; else e="env -i PATH="; fi; $e "$q" -e '(doseq [f [#(os/sh "ls") #(syscall/spawn "ls" [] [] 0) #(.Run (os/exec "ls"))]] (prn (try (f) (catch e (ex-message e))))) (print (:out (os/sh "./ls")))'; done
"exec: \"ls\": executable file not found in $PATH"
"spawn: exec: \"ls\": executable file not found in $PATH"
"exec: \"ls\": executable file not found in $PATH"
from the working directory
nil
"exec: \"ls\": executable file not found in $PATH"
"spawn: exec: \"ls\": executable file not found in $PATH"
"exec: \"ls\": executable file not found in $PATH"
from the working directory
nil
[status 0]

### A child gets exactly its three standard descriptors, also where the null device stands in for one (os/sh, os/exec, syscall/spawn)
$ python3 -c 'import subprocess, sys; subprocess.run(sys.argv[1:])' qk -e '(let [fds "ls /proc/$$/fd | tr \"\\n\" \" \""] (prn (:out (os/sh "sh" "-c" fds))) (prn (.Output (os/exec "sh" "-c" fds))) (prn (:out (syscall/spawn "/bin/sh" ["sh" "-c" fds] [] 0))))'
"0 1 2 "
"0 1 2 "
"0 1 2 "
nil
[status 0]

### syscall/clone refuses the flags that cannot make a copy of the process (shared memory, handlers or thread group, vfork, a thread area, id addresses)
$ qk -e '(doseq [flag [0x100 0x800 0x1000 0x4000 0x10000 0x80000 0x100000 0x200000 0x1000000]] (prn (try (syscall/clone flag) (catch e (ex-message e)))))' | sort | uniq -c | sed 's/^ *//'
9 "clone: invalid argument"
1 nil
[status 0]

### syscall/clone without those flags makes a copy of the process (the sanitizer build runs a second thread, which clone refuses)
%unsanitized
$ qk -e '(let [pid (syscall/clone 0)] (if (zero? pid) (os/exit 7) (prn (into {} (syscall/waitpid pid 0)))))' | sed 's/:pid [0-9]*/:pid P/'
{:status 7 :pid P :signal 0}
nil
[status 0]
