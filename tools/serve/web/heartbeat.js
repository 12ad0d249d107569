// Tells the server four times a second that the page is alive: a driven motor
// stops when no heartbeat came for a second. A worker, so that a hidden tab
// does not slow the heartbeats down.
'use strict';

let failing = false;
let token = null;

async function beat() {
  if (token === null) return;
  try {
    const res = await fetch('/api/heartbeat', {
      method: 'POST', cache: 'no-store', headers: { Authorization: 'Bearer ' + token },
    });
    if (!res.ok) throw new Error(`the server answered ${res.status}`);
    if (failing) postMessage({ ok: true });
    failing = false;
  } catch (err) {
    if (!failing) postMessage({ ok: false, error: err.message });
    failing = true;
  }
}

// The page hands over its token first.
addEventListener('message', (e) => {
  token = e.data.token;
  beat();
});
setInterval(beat, 250);
