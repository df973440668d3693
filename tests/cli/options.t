### -v prints the version
$ qk -v
qk dev
[status 0]

### --version too, and nothing else runs
$ qk --version -e '(println "no")'
qk dev
[status 0]

### An unknown option: the message and the usage on stderr, status 2
$ qk -nope
--- stderr
flag provided but not defined: -nope
Usage of qk:
  -b string
...
  -d	enable VM debug mode
...
[status 2]

### A missing value
$ qk -e
--- stderr
flag needs an argument: -e
...
[status 2]

### A malformed integer
$ qk -p 21x7 -e 1
--- stderr
invalid value "21x7" for flag -p: parse error
...
[status 2]

### -h prints the usage with status 0
$ qk -h
--- stderr
Usage of qk:
...
  -p int
    	set nREPL port, default is 2137 (default 2137)
...
[status 0]

### Options stop at the first file: later arguments are not options
$ qk hello.qk -v
hello from a file
[status 0]

### A value joined with "=" and integers with a prefix
$ qk -p=0x10 --e='(+ 1 2)'
3
[status 0]
