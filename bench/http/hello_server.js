const http = require("http");
http.createServer((req, res) => {
  res.writeHead(200, {"Content-Type": "text/plain; charset=utf-8"});
  res.end("hello world");
}).listen(Number(process.env.PORT || 18092), "127.0.0.1");
