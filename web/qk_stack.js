// The engine's own stack, for the runtime's depth guards (base/thread_web):
// how many frames of a probe fit below the caller, found by recursing until
// the engine refuses. Each frame of the probe holds its sixteen arguments,
// so that its size varies little with the tier of the engine that runs it.
mergeInto(LibraryManager.library, {
  $qkStackProbe: {
    depth: 0,
    down: function (a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) {
      qkStackProbe.depth++;
      qkStackProbe.down(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p);
    },
  },
  qk_host_stack_frames__deps: ["$qkStackProbe"],
  qk_host_stack_frames: function () {
    qkStackProbe.depth = 0;
    try {
      qkStackProbe.down(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    } catch (e) {
      if (!(e instanceof RangeError)) throw e;
    }
    return qkStackProbe.depth;
  },
});
