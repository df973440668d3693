### gogen's builders resolve without a require
$ qk -e '(gogen/render (gogen/binary "+" (gogen/ident "a") (gogen/int-lit 1)))'
"a + 1"
[status 0]

### A require of gogen asks the resolver, which has no source for it
$ qk -e '(try (require (quote gogen)) (catch e (ex-message e)))'
"unable to load namespace gogen"
[status 0]

### disasm lists a compiled function
$ qk -e '(defn f [] 7) (disasm/disassemble f)'
[[:LOAD_CONST 1] [:RETURN]]
[status 0]
