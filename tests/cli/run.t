### -e prints the value of the last form, without a banner
$ qk -e '(+ 1 2)'
3
[status 0]

### -e prints strings in their readable form
$ qk -e '(str "a" 1)'
"a1"
[status 0]

### A file runs, then -e sees its definitions
$ qk -e 'greeting' hello.qk
hello from a file
"hi"
[status 0]

### -e runs in the namespace the file switched to
$ qk -e 'answer' switch.qk
42
[status 0]

### -e shows an exception value as its message alone
$ qk -e '(ex-info "boom" {:a 1})'
boom
[status 0]

### The REPL shows it whole
$ echo '(ex-info "boom" {:a 1})' | qk | tail -2
user=> #error {:message "boom", :data {:a 1}}
user=> 
[status 0]

### load-string loads into core, which stays current
$ echo '(load-string "(def loaded-z 1) loaded-z")' | qk | tail -2
user=> 1
core=> 
[status 0]

### A failing -e: the report on stdout and status 1
$ qk -e '(no-such-fn 1)'
error: Can't resolve no-such-fn in this context
  --> EXPR:1:1
   |
 1 | (no-such-fn 1)
   | ^^^
[status 1]

### A failing file: output before the failure stays, the report follows, status 1
$ qk fails.qk
before the failure
error: Can't resolve no-such-fn in this context
  --> fails.qk:3:1
   |
 3 | (no-such-fn ok)
   | ^^^
[status 1]

### A failing file still counts as run: -e runs after it
$ qk -e 'ok' fails.qk
before the failure
...
1
[status 1]

### A missing file: the failed open is reported, no REPL starts
$ qk missing.qk
error: open missing.qk: no such file or directory
[status 1]

### An error raised in nested calls shows the stack trace
$ qk trace.qk
error: divide by zero
  --> trace.qk:1:21
   |
 1 | (def inner (fn* [x] (/ x 0)))
   |                     ^^^

stack trace:
  at / (trace.qk:1:21)
  at inner (trace.qk:2:26)
  at outer (trace.qk:3:1)
[status 1]

### The report is coloured
%raw
$ qk -e '(/ 1 0)' | head -1
\e[1;31merror:\e[0m divide by zero
[status 0]

### An extension other than exactly .qkb runs as source
$ qk UPPER.QKB
run as source
[status 0]

### An empty -e is no -e: the REPL starts (and ends with the input)
$ qk -e '' < /dev/null
  λ   quenk dev
 qk   Ctrl-C to quit
user=> 
[status 0]

### -r runs the expression, then the REPL, which sees the definition
$ echo x | qk -r -e '(def x 5)'
#'user/x
  λ   quenk dev
 qk   Ctrl-C to quit
user=> 5
user=> 
[status 0]

### Off a terminal the REPL reads plain lines, each run on its own
$ printf '(+ 1 2)\n\n(ns foo) 1\n(+ 1 2) (+ 3 4)\n(/ 1 0)\n' | qk
  λ   quenk dev
 qk   Ctrl-C to quit
user=> 3
user=> user=> 1
foo=> 7
foo=> error: divide by zero
  --> REPL:1:1
   |
 1 | (/ 1 0)
   | ^^^

stack trace:
  at / (REPL:1:1)
foo=> 
[status 0]

### A line holding only a comment prints an empty line
$ echo '; just a comment' | qk | tail -2
user=> 
user=> 
[status 0]

### An extra closing parenthesis is a reader error; so is a form left open
$ printf '(+ 1 2))\n(+ 1 2) (+ 3\n' | qk | tail -5
user=> error: Syntax error reading source at (REPL:1:9).
unmatched delimiter )
user=> error: Syntax error reading source at (REPL:1:13).
unexpected end of input in the form starting at line 1, column 9
user=> 
[status 0]

### A value that fails while it is printed is reported, and the REPL goes on
$ printf '(map (fn [x] (/ 1 x)) [1 0])\n(+ 1 2)\n' | qk | tail -n +3
user=> error: divide by zero
  --> REPL:1:14
   |
 1 | (map (fn [x] (/ 1 x)) [1 0])
   |              ^^^

stack trace:
  at / (REPL:1:14)
user=> 3
user=> 
[status 0]

### -e reports a value that fails while it is printed
$ qk -e '(map (fn [x] (/ 1 x)) [1 0])'
error: divide by zero
  --> EXPR:1:14
   |
 1 | (map (fn [x] (/ 1 x)) [1 0])
   |              ^^^

stack trace:
  at / (EXPR:1:14)
[status 1]
