### A web app build: its progress lines, the two files with their modes, no temporary directory left
$ cd webapp && mkdir tmp && TMPDIR=$PWD/tmp qk -w out/app hello.qk | sed -E 's/\([0-9]+\.[0-9] MB\)/(N MB)/'; ls tmp; ls out/app; stat -c '%a %n' out out/app out/app/*; grep -c 'const WASM_GZ_B64 = "H4sI' out/app/index.html
compiled
resolving dependencies...
building wasm...
compressing...
output: out/app/index.html (N MB)
coi-serviceworker.js
index.html
755 out
755 out/app
644 out/app/coi-serviceworker.js
644 out/app/index.html
1
[status 0]

### A second build over an existing output directory replaces its two files
$ cd webapp && mkdir out && echo qk-old-page-marker > out/index.html && echo keep > out/notes.txt && qk -w out hello.qk >/dev/null && ls out && grep -c qk-old-page-marker out/index.html
coi-serviceworker.js
index.html
notes.txt
0
[status 1]
