// Tells the server four times a second that the page is alive: a driven motor
// stops when no heartbeat came for a second. A worker, so that a hidden tab
// does not slow the heartbeats down.
'use strict';

let failing = false;

async function beat() {
  try {
    const res = await fetch('/api/heartbeat', {
      method: 'POST', credentials: 'same-origin', cache: 'no-store',
      headers: { 'Content-Type': 'application/json' }, body: '{}',
    });
    if (!res.ok) throw new Error(`the server answered ${res.status}`);
    if (failing) postMessage({ ok: true });
    failing = false;
  } catch (err) {
    if (!failing) postMessage({ ok: false, error: err.message });
    failing = true;
  }
}

setInterval(beat, 250);
beat();
