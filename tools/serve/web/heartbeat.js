// Tells the server four times a second that the page is alive while the motor
// runs: a driven motor stops when no heartbeat came for a second. A worker, so
// that a hidden tab does not slow the heartbeats down. The page switches it on
// before it drives and off once the motor stands, so that an idle page leaves
// the server asleep.
'use strict';

let failing = false;
let token = null;
let timer = null;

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

// The page hands over its token first, then says when to beat.
addEventListener('message', (e) => {
  if (e.data.token !== undefined) token = e.data.token;
  if (e.data.beat === true && timer === null) {
    beat();
    timer = setInterval(beat, 250);
  } else if (e.data.beat === false && timer !== null) {
    clearInterval(timer);
    timer = null;
  }
});
