// The page: a WebSocket to the bridge the page came from (its "binary"
// subprotocol carries the telnet connection's bytes as they are), the
// terminal built from the door's own emulator (terminal.js), the keyboard,
// and the canvas. ?scale=1 draws the screen at its own 640 x 400;
// otherwise it fills the window, scaled sharply in whole device pixels.
'use strict';

(async function () {
  const exact = new URLSearchParams(location.search).get('scale') === '1';
  const canvas = document.getElementById('screen');
  const status = document.getElementById('status');
  const context = canvas.getContext('2d');
  const title = document.title;
  const term = await LogondoorTerminal();
  term._PageStart();

  // For whoever watches the page (its test, say): when the connection
  // opened and the first picture of the show was drawn (ms, page clock),
  // the cursor position reports the page gave, whether the call ended, and
  // the screen's text.
  const watch = window.logondoor = { openedMs: null, firstFrameMs: null, reports: '', ended: false,
                                     text: () => term.UTF8ToString(term._PageText()) };
  let received = false;

  const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/websockify',
                               ['binary']);
  socket.binaryType = 'arraybuffer';

  function sendOwed() {
    const n = term._PageOutputSize();
    if (!n) return;
    const at = term._PageOutput();
    if (socket.readyState === WebSocket.OPEN) socket.send(term.HEAPU8.slice(at, at + n));
    term._PageOutputTaken();
  }

  socket.onopen = () => {
    watch.openedMs = performance.now();
    status.textContent = '';
  };
  socket.onmessage = (event) => {
    const bytes = new Uint8Array(event.data);
    // Room first: making it may grow the module's memory, which replaces
    // the view of it.
    const at = term._PageInput(bytes.length);
    term.HEAPU8.set(bytes, at);
    term._PageReceive();
    sendOwed();
    watch.reports = term.UTF8ToString(term._PageReports());
    received = true;
  };
  socket.onclose = () => {
    if (watch.ended) return;
    watch.ended = true;
    term._PageEnd();
    status.textContent = watch.openedMs === null ? 'The call could not be made.' : 'The call has ended.';
    document.title = 'Call ended · ' + title;
  };

  const named = { Enter: -1, Escape: -2, Backspace: -3, Tab: -4, ArrowUp: -5, ArrowDown: -6, ArrowRight: -7,
                  ArrowLeft: -8 };
  document.addEventListener('keydown', (event) => {
    if (event.altKey || event.metaKey) return;
    let key = named[event.key];
    if (key === undefined) {
      const characters = [...event.key];
      if (characters.length !== 1) return;
      key = characters[0].codePointAt(0);
    }
    event.preventDefault();
    if (watch.ended) return;
    term._PageKey(key, event.ctrlKey ? 1 : 0);
    sendOwed();
  });

  function draw() {
    let width = 640, height = 400;
    if (!exact) {
      const ratio = window.devicePixelRatio || 1;
      width = Math.max(1, Math.round(window.innerWidth * ratio));
      height = Math.max(1, Math.round(window.innerHeight * ratio));
      canvas.style.width = width / ratio + 'px';
      canvas.style.height = height / ratio + 'px';
    }
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    if (term._PageDraw(performance.now(), width, height)) {
      const pixels = new Uint8ClampedArray(term.HEAPU8.buffer, term._PagePicture(), width * height * 4);
      context.putImageData(new ImageData(pixels, width, height), 0, 0);
      // The show's first picture: the first with a letter or digit in it
      // (the probe's two glyphs, which the page may show for a moment
      // first, have none).
      if (received && watch.firstFrameMs === null && /[A-Za-z0-9]/.test(watch.text())) {
        watch.firstFrameMs = performance.now();
      }
    }
    requestAnimationFrame(draw);
  }
  requestAnimationFrame(draw);
})();
