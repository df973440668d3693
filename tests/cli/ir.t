### Requiring the optimizer while *ir-compile* is true loads it quietly; defn then compiles through it
$ qk -e '(binding [*ir-compile* true] (require (quote ir.passes.pipeline)) (eval (quote (defn f [x] (+ x 1)))) (eval (quote (println (f 1) (re-find #"fn f" (pr-str f))))))'
2 fn f
nil
[status 0]

### A definition the optimizer cannot build is compiled by the ordinary compiler
$ qk -e '(require (quote ir.passes.pipeline)) (binding [*ir-compile* true] (eval (quote (defn g [x] ((fn* [] (* x 2))))))) (println (g 21))'
42
nil
[status 0]
