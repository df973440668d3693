// The web app's standard streams, linked into its support script. Standard
// output and error go to the page's file system shim (globalThis.fs), whose
// collected text _qkFlush delivers after every write; standard input reads
// the page's key events from the shared keyboard buffer (_qkKeyInt32,
// _qkKeyUint8). The streams are a terminal with two modes: canonical, as a
// terminal in line mode reads (typed keys are echoed, backspace edits the
// line, Enter ends it and Ctrl-D on an empty line is the end of input), and
// raw (the mode without ICANON: each key event is handed over as it comes,
// unechoed). Its size is the page's: columns and rows in words 6 and 7 of
// the keyboard buffer, or _qkTermSize ([columns, rows]) on the page's own
// thread. Without the buffer (main-thread mode) input is at its end and
// standard input is no terminal. Every other descriptor keeps the in-memory
// file system.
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
    pending: [],  // bytes of finished lines not yet read
    line: [],     // the line being edited
    rest: null,   // what is left of a key event after the Enter that ended a line
    eof: false,
    raw: false,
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
    // The next key event's bytes: what a line's end left of one, or a new one.
    takeKey: function () {
      var key = qkIO.rest;
      qkIO.rest = null;
      while (!key || !key.length) key = qkIO.nextKey();
      return key;
    },
    // Edits a line from key events until Enter (or Ctrl-D) ends it. A paste
    // arrives as several events, each of whole characters; what follows an
    // Enter inside an event waits for the next line.
    readLine: function () {
      var line = qkIO.line;
      for (;;) {
        var key = qkIO.takeKey();
        if (key[0] === 27) continue;  // an escape sequence (arrows, function keys)
        for (var i = 0; i < key.length; i++) {
          var c = key[i];
          if (c === 13 || c === 10) {
            if (c === 13 && key[i + 1] === 10) i++;
            qkIO.echo("\r\n");
            line.push(10);
            qkIO.rest = key.slice(i + 1);
            qkIO.finishLine();
            return;
          }
          if (c === 4) {
            qkIO.rest = key.slice(i + 1);
            if (line.length === 0) { qkIO.eof = true; return; }
            qkIO.finishLine();
            return;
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
          if (c < 32) continue;  // other controls
          var j = i + 1;
          while (j < key.length && (key[j] & 0xc0) === 0x80) j++;
          var ch = key.slice(i, j);
          for (var k = 0; k < ch.length; k++) line.push(ch[k]);
          qkIO.out(1, ch);
          i = j - 1;
        }
      }
    },
    finishLine: function () {
      qkIO.pending = qkIO.pending.concat(qkIO.line);
      qkIO.line = [];
    },
    // The terminal's size as [columns, rows], or null where the page gives none.
    size: function () {
      var i32 = globalThis._qkKeyInt32;
      if (i32) return [Atomics.load(i32, 6), Atomics.load(i32, 7)];
      var s = globalThis._qkTermSize;
      return s ? s : null;
    },
    isTerminal: function (fd) {
      return fd === 1 || fd === 2 || (fd === 0 && !!globalThis._qkKeyInt32);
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
        if (qkIO.raw) qkIO.pending = Array.from(qkIO.takeKey());
        else qkIO.readLine();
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
  // The standard streams' terminal requests; the others as the in-memory
  // file system answers them (a request it does not know fails with EINVAL
  // instead of stopping the program).
  __syscall_ioctl__deps: ["$qkIO", "$SYSCALLS", "$FS"],
  __syscall_ioctl: function (fd, op, varargs) {
    var argp = HEAP32[varargs >> 2];
    var tty = fd >= 0 && fd <= 2 && qkIO.isTerminal(fd);
    switch (op) {
      case {{{ cDefine('TCGETA') }}}:
      case {{{ cDefine('TCGETS') }}}: {
        if (!tty) return -{{{ cDefine('ENOTTY') }}};
        // struct termios: c_iflag, c_oflag, c_cflag, c_lflag (32 bits each),
        // c_line, c_cc[32], the two speeds: 60 bytes. ICRNL (0400) in; OPOST
        // (1) and ONLCR (4) out; CS8 (060) and CREAD (0200); ICANON (2),
        // ECHO (010) and ISIG (1) in canonical mode; VMIN (c_cc[6]) 1.
        HEAPU8.fill(0, argp, argp + 60);
        HEAP32[argp >> 2] = qkIO.raw ? 0 : 256;
        HEAP32[(argp + 4) >> 2] = 5;
        HEAP32[(argp + 8) >> 2] = 48 | 128;
        HEAP32[(argp + 12) >> 2] = qkIO.raw ? 0 : 2 | 8 | 1;
        HEAPU8[argp + 17 + 6] = 1;
        return 0;
      }
      case {{{ cDefine('TCSETA') }}}:
      case {{{ cDefine('TCSETAW') }}}:
      case {{{ cDefine('TCSETAF') }}}:
      case {{{ cDefine('TCSETS') }}}:
      case {{{ cDefine('TCSETSW') }}}:
      case {{{ cDefine('TCSETSF') }}}: {
        if (!tty) return -{{{ cDefine('ENOTTY') }}};
        if (fd === 0) qkIO.raw = (HEAP32[(argp + 12) >> 2] & 2) === 0;
        return 0;
      }
      case {{{ cDefine('TIOCGWINSZ') }}}: {
        var size = qkIO.size();
        if (!tty || !size) return -{{{ cDefine('ENOTTY') }}};
        // struct winsize: rows, columns, then the two pixel sizes.
        HEAP16[argp >> 1] = size[1];
        HEAP16[(argp + 2) >> 1] = size[0];
        HEAP16[(argp + 4) >> 1] = 0;
        HEAP16[(argp + 6) >> 1] = 0;
        return 0;
      }
      case {{{ cDefine('TIOCSWINSZ') }}}:
        // The page decides the terminal's size.
        return tty ? -{{{ cDefine('EINVAL') }}} : -{{{ cDefine('ENOTTY') }}};
    }
    try {
      var stream = SYSCALLS.getStreamFromFD(fd);
      if (op === {{{ cDefine('FIONREAD') }}}) return FS.ioctl(stream, op, argp);
      return stream.tty ? -{{{ cDefine('EINVAL') }}} : -{{{ cDefine('ENOTTY') }}};
    } catch (e) {
      if (typeof FS === "undefined" || !(e instanceof FS.ErrnoError)) throw e;
      return -e.errno;
    }
  },
});
