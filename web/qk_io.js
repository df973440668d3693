// The web app's standard streams, linked into its support script. Standard
// output and error go to the page's file system shim (globalThis.fs), whose
// collected text _qkFlush delivers after every write; standard input reads
// the page's key events from the shared keyboard buffer (_qkKeyInt32,
// _qkKeyUint8), as a terminal in line mode would: typed keys are echoed,
// backspace edits the line, Enter ends it and Ctrl-D on an empty line is the
// end of input. Without the buffer (main-thread mode) input is at its end.
// Every other descriptor keeps the in-memory file system.
mergeInto(LibraryManager.library, {
  $qkIO__deps: ["$FS", "$SYSCALLS"],
  $qkIO: {
    // Calls f(ptr, len) for each buffer of the I/O vector until it gives
    // false; the bytes moved, or the error number the file system raised.
    each: function (iov, iovcnt, f) {
      for (var i = 0; i < iovcnt; i++) {
        if (!f(HEAPU32[(iov + i * 8) >> 2], HEAPU32[(iov + i * 8 + 4) >> 2])) break;
      }
    },
    // Moves the vector's bytes through the in-memory file system.
    viaFS: function (fd, iov, iovcnt, pnum, move) {
      try {
        var stream = SYSCALLS.getStreamFromFD(fd);
        var num = 0;
        qkIO.each(iov, iovcnt, function (ptr, len) {
          var n = move(stream, HEAP8, ptr, len, undefined);
          num += n;
          return n === len;
        });
        HEAPU32[pnum >> 2] = num;
        return 0;
      } catch (e) {
        if (typeof FS === "undefined" || !(e instanceof FS.ErrnoError)) throw e;
        return e.errno;
      }
    },
    pending: [],
    line: [],
    eof: false,
    out: function (fd, bytes) {
      globalThis.fs.writeSync(fd, bytes);
      if (globalThis._qkFlush) globalThis._qkFlush();
    },
    echo: function (text) {
      qkIO.out(1, new TextEncoder().encode(text));
    },
    // Waits for the next key event and takes it (word 0 back to 0).
    nextKey: function () {
      var i32 = globalThis._qkKeyInt32;
      while (Atomics.load(i32, 0) === 0) Atomics.wait(i32, 0, 0);
      var n = Math.min(Atomics.load(i32, 1), 16);
      var bytes = globalThis._qkKeyUint8.slice(0, n);
      Atomics.store(i32, 0, 0);
      Atomics.notify(i32, 0);
      return bytes;
    },
    readLine: function () {
      var line = qkIO.line;
      for (;;) {
        var key = qkIO.nextKey();
        if (key.length === 0) continue;
        var c = key[0];
        if (c === 13 || c === 10) {
          qkIO.echo("\r\n");
          line.push(10);
          break;
        }
        if (c === 4) {
          if (line.length === 0) { qkIO.eof = true; return; }
          break;
        }
        if (c === 127 || c === 8) {
          if (line.length) {
            // Drop the last character with its UTF-8 continuation bytes.
            var end = line.length - 1;
            while (end > 0 && (line[end] & 0xc0) === 0x80) end--;
            line.length = end;
            qkIO.echo("\b \b");
          }
          continue;
        }
        if (c === 27 || c < 32) continue;  // escape sequences and other controls
        for (var i = 0; i < key.length; i++) line.push(key[i]);
        qkIO.out(1, key);
      }
      qkIO.pending = qkIO.pending.concat(line);
      qkIO.line = [];
    },
  },
  fd_write__deps: ["$qkIO"],
  fd_write: function (fd, iov, iovcnt, pnum) {
    if (fd === 1 || fd === 2) {
      var parts = [], total = 0;
      qkIO.each(iov, iovcnt, function (ptr, len) {
        parts.push(HEAPU8.subarray(ptr, ptr + len));
        total += len;
        return true;
      });
      var bytes = new Uint8Array(total), at = 0;
      parts.forEach(function (p) { bytes.set(p, at); at += p.length; });
      qkIO.out(fd, bytes);
      HEAPU32[pnum >> 2] = total;
      return 0;
    }
    return qkIO.viaFS(fd, iov, iovcnt, pnum, FS.write);
  },
  fd_read__deps: ["$qkIO"],
  fd_read: function (fd, iov, iovcnt, pnum) {
    if (fd === 0) {
      if (!globalThis._qkKeyInt32) { HEAPU32[pnum >> 2] = 0; return 0; }
      if (!qkIO.pending.length && !qkIO.eof) {
        if (globalThis._qkFlush) globalThis._qkFlush();
        qkIO.readLine();
      }
      var num = 0;
      qkIO.each(iov, iovcnt, function (ptr, len) {
        var take = Math.min(len, qkIO.pending.length);
        HEAPU8.set(qkIO.pending.slice(0, take), ptr);
        qkIO.pending = qkIO.pending.slice(take);
        num += take;
        return qkIO.pending.length > 0;
      });
      HEAPU32[pnum >> 2] = num;
      return 0;
    }
    return qkIO.viaFS(fd, iov, iovcnt, pnum, FS.read);
  },
});
