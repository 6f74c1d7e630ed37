// The cluster benchmarks' probe: run inside the hub namespace, it reaches every node's client
// port at once. Times are wall-clock milliseconds since the epoch, so that the calling script
// can set them against the moment it started or faulted something.
//
// A node is "IP" (the port is --port, default 9178) or "IP:PORT" (the loopback topology).
//
//   node cluster_probe.mjs until   --nodes "IP..." --metric NAME --value V [--timeout S] [--interval MS]
//     Prints "polling", then polls every node's /metrics until each shows NAME V; prints
//     "node IP MS" per node as it first does, then "all MS", or "timeout" (exit 1).
//   node cluster_probe.mjs metric  --nodes "IP..." --metric NAME
//     Prints "node IP VALUE" once per node.
//   node cluster_probe.mjs replicate --nodes "IP..." --rate R --seconds S [--interval MS] [--settle S]
//     Creates projects round robin on the nodes, R per second cluster-wide, for S seconds, and
//     lists every node's projects each MS until every write is on every node (or settle runs
//     out). Prints "write NAME SENT_MS LAST_MS MISSING" per write, then a summary line.
//   node cluster_probe.mjs forward --owner NODE --via NODE [--count N] [--concurrency C]
//     A terminal session on the owner, then N get_session_history {limit 1} for it sent to
//     --via (the owner itself, or a node that forwards them), C at a time, after 200 to warm
//     up. Prints "forward N P50_MS P99_MS MAX_MS ERRORS" (round trips in milliseconds).
//   node cluster_probe.mjs counters FILE...
//     Adds up the peer counter files the daemons wrote at stop; prints one line:
//     "counters files=N state_mutations=N frames_total=N bytes_total=N" and "KIND=N" per kind sent.
import { createRequire } from 'node:module';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const WebSocket = createRequire(path.join(root, 'tests/peers/package.json'))('ws');

const args = {};
const argv = process.argv.slice(2);
const command = argv.shift();
for (let i = 0; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
const nodes = (args.nodes || '').split(/\s+/).filter(Boolean);
const port = Number(args.port || 9178);
const token = args.token || process.env.WCR_TOKEN;
const interval = Number(args.interval || 50);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The host and client port of a node.
function where(node) {
  const at = node.lastIndexOf(':');
  return at < 0 ? { host: node, port } : { host: node.slice(0, at), port: Number(node.slice(at + 1)) };
}

function metrics(ip) {
  return new Promise((resolve) => {
    const req = http.get({ ...where(ip), path: '/metrics', headers: { authorization: `Bearer ${token}` }, timeout: 2000 },
      (res) => {
        let body = '';
        res.on('data', (c) => { body += c; });
        res.on('end', () => resolve(res.statusCode === 200 ? body : null));
      });
    req.on('error', () => resolve(null));
    req.on('timeout', () => { req.destroy(); resolve(null); });
  });
}
function value(body, name) {
  if (!body) return null;
  for (const line of body.split('\n')) if (line.startsWith(name + ' ')) return line.slice(name.length + 1).trim();
  return null;
}

async function until() {
  console.log('polling');
  const deadline = Date.now() + 1000 * Number(args.timeout || 60);
  const left = new Set(nodes);
  let last = 0;
  await Promise.all(nodes.map(async (ip) => {
    while (left.has(ip) && Date.now() < deadline) {
      const v = value(await metrics(ip), args.metric);
      if (v === args.value) {
        last = Math.max(last, Date.now());
        left.delete(ip);
        console.log(`node ${ip} ${Date.now()}`);
        return;
      }
      await sleep(interval);
    }
  }));
  if (left.size) { console.log(`timeout ${[...left].join(' ')}`); process.exit(1); }
  console.log(`all ${last}`);
}

async function metric() {
  for (const ip of nodes) console.log(`node ${ip} ${value(await metrics(ip), args.metric)}`);
}

// An authenticated client of one node, answering requests in order of their reply type.
function client(ip) {
  return new Promise((resolve, reject) => {
    const { host, port: p } = where(ip);
    const ws = new WebSocket(`ws://${host}:${p}/ws`);
    const waiting = new Map();
    const c = {
      ws,
      send: (msg) => ws.send(JSON.stringify(msg)),
      next: (type) => new Promise((r) => {
        if (!waiting.has(type)) waiting.set(type, []);
        waiting.get(type).push(r);
      }),
    };
    // A long reply comes as 0x04 chunk frames: stream id (4 bytes), a last flag, a piece.
    const streams = new Map();
    ws.on('message', (data, binary) => {
      let text;
      if (binary) {
        if (data.length < 6 || data[0] !== 0x04) return;
        const id = data.readUInt32BE(1);
        const pieces = streams.get(id) || [];
        pieces.push(data.subarray(6));
        if (!(data[5] & 1)) { streams.set(id, pieces); return; }
        streams.delete(id);
        text = Buffer.concat(pieces).toString();
      } else {
        text = data.toString();
      }
      let doc;
      try { doc = JSON.parse(text); } catch { return; }
      const q = waiting.get(doc.type);
      if (q && q.length) q.shift()(doc);
      else if (c.onmessage) c.onmessage(doc);
    });
    ws.on('error', reject);
    ws.on('open', async () => {
      const authed = c.next('auth_result');
      c.send({ type: 'auth', token, client_name: 'cluster probe' });
      const r = await authed;
      if (r.success === false) reject(new Error(`auth refused by ${ip}`));
      resolve(c);
    });
  });
}

async function replicate() {
  const rate = Number(args.rate || 20), seconds = Number(args.seconds || 10);
  const settle = 1000 * Number(args.settle || 30);
  const writers = await Promise.all(nodes.map(client));
  const readers = await Promise.all(nodes.map(client));
  const writes = new Map();  // name -> { sent, origin, seen: Map(node -> ms) }
  const tag = `b3-${process.pid}-`;
  let stop = false, created = 0, failed = 0;

  const poll = async (k) => {
    while (!stop) {
      const reply = readers[k].next('project_list');
      readers[k].send({ type: 'list_projects' });
      const doc = await Promise.race([reply, sleep(10000).then(() => null)]);
      const now = Date.now();
      for (const p of (doc && doc.projects) || []) {
        const w = writes.get(p.name);
        if (w && !w.seen.has(k)) w.seen.set(k, now);
      }
      await sleep(interval);
    }
  };
  const pollers = nodes.map((_, k) => poll(k));

  const total = Math.round(rate * seconds);
  const start = Date.now();
  for (let i = 0; i < total; ++i) {
    const due = start + (i * 1000) / rate;
    if (due > Date.now()) await sleep(due - Date.now());
    const k = i % nodes.length;
    const name = `${tag}${i}`;
    writes.set(name, { sent: Date.now(), origin: k, seen: new Map() });
    const reply = writers[k].next('project_created');
    writers[k].send({ type: 'create_project', name, working_dir: '/tmp' });
    reply.then(() => { ++created; });
  }
  const complete = () => [...writes.values()].every((w) => w.seen.size >= nodes.length - (w.seen.has(w.origin) ? 0 : 1));
  const deadline = Date.now() + settle;
  while (!complete() && Date.now() < deadline) await sleep(100);
  stop = true;
  await Promise.race([Promise.all(pollers), sleep(11000)]);
  const lat = [];
  let missing = 0;
  for (const [name, w] of writes) {
    let last = 0, miss = 0;
    for (let k = 0; k < nodes.length; ++k) {
      if (k === w.origin) continue;
      if (!w.seen.has(k)) ++miss; else last = Math.max(last, w.seen.get(k));
    }
    missing += miss;
    if (!miss) lat.push(last - w.sent);
    console.log(`write ${name} ${w.sent} ${last} ${miss}`);
  }
  lat.sort((a, b) => a - b);
  const q = (p) => (lat.length ? lat[Math.min(lat.length - 1, Math.floor(p * lat.length))] : -1);
  failed = total - created;
  console.log(`summary writes=${total} created=${created} unanswered=${failed} complete=${lat.length} missing_copies=${missing} ` +
              `p50_ms=${q(0.5)} p99_ms=${q(0.99)} max_ms=${lat.length ? lat[lat.length - 1] : -1} poll_ms=${interval}`);
  for (const c of [...writers, ...readers]) c.ws.close();
  process.exit(0);
}

// One node's share of a replication run, run inside that node's namespace so that its own
// requests cross no delayed link: from START (epoch ms) it creates RATE/COUNT projects per
// second on its node for SECONDS, and lists its node's projects every MS until it has seen
// every write of the run (RATE x SECONDS) or SETTLE seconds after the writes end. Writes
// "w NAME ORIGIN SENT_MS" and "s NAME INDEX SEEN_MS" lines to standard output.
async function agent() {
  const index = Number(args.index), count = Number(args.count);  // index 1..count
  const rate = Number(args.rate), seconds = Number(args.seconds), start = Number(args.start);
  const total = Math.round(rate * seconds);
  const end = start + 1000 * seconds + 1000 * Number(args.settle || 30);
  const [writer, reader] = await Promise.all([client(nodes[0]), client(nodes[0])]);
  const seen = new Set();
  const out = [];
  let done = false;
  const poll = (async () => {
    while (!done && Date.now() < end && seen.size < total) {
      const reply = reader.next('project_list');
      reader.send({ type: 'list_projects' });
      const doc = await Promise.race([reply, sleep(10000).then(() => null)]);
      const now = Date.now();
      for (const p of (doc && doc.projects) || [])
        if (p.name.startsWith(args.tag) && !seen.has(p.name)) { seen.add(p.name); out.push(`s ${p.name} ${index} ${now}`); }
      await sleep(interval);
    }
  })();
  for (let i = index - 1; i < total; i += count) {
    const due = start + (i * 1000) / rate;
    if (due > Date.now()) await sleep(due - Date.now());
    const name = `${args.tag}${i}`;
    out.push(`w ${name} ${index} ${Date.now()}`);
    writer.send({ type: 'create_project', name, working_dir: '/tmp' });
  }
  await poll;
  done = true;
  console.log(out.join('\n'));
  writer.ws.close();
  reader.ws.close();
  process.exit(0);
}

// Reads the agents' lines from standard input: per write, the time from its request to the
// moment the last other node listed it. Prints "lat SECONDS" per complete write and a summary.
async function aggregate() {
  const count = Number(args.count);
  let text = '';
  for await (const chunk of process.stdin) text += chunk;
  const writes = new Map();
  for (const line of text.split('\n')) {
    const [t, name, k, ms] = line.split(' ');
    if (t === 'w') writes.set(name, { origin: k, sent: Number(ms), seen: writes.get(name)?.seen || new Map() });
    if (t === 's') {
      if (!writes.has(name)) writes.set(name, { seen: new Map() });
      writes.get(name).seen.set(k, Number(ms));
    }
  }
  let missing = 0, complete = 0;
  for (const w of writes.values()) {
    if (w.sent === undefined) continue;
    let last = 0, got = 0;
    for (const [k, ms] of w.seen) if (k !== w.origin) { ++got; last = Math.max(last, ms); }
    missing += count - 1 - got;
    if (got === count - 1) { ++complete; console.log(`lat ${((last - w.sent) / 1000).toFixed(3)}`); }
  }
  // With --mark MS (a partition's heal): the copies of writes made before it that a node did
  // not list by then, and the time from it to the last copy listed.
  let atMark = 0, lastSeen = 0;
  const mark = Number(args.mark || 0);
  for (const w of writes.values()) {
    if (w.sent === undefined) continue;
    for (const ms of w.seen.values()) lastSeen = Math.max(lastSeen, ms);
    if (!mark || w.sent >= mark) continue;
    for (let k = 1; k <= count; ++k) {
      if (String(k) === w.origin) continue;
      const ms = w.seen.get(String(k));
      if (ms === undefined || ms > mark) ++atMark;
    }
  }
  console.log(`summary writes=${writes.size} complete=${complete} missing_copies=${missing} missing_at_mark=${atMark} ` +
              `repaired_s=${mark ? ((lastSeen - mark) / 1000).toFixed(3) : 0}`);
}

// A terminal session on --owner that cats --file after a pause, watched through --via (the
// owner itself, or another node, which streams it from the owner). Prints "output BYTES
// SECONDS MBPS RESYNCS SEQ_JUMPS": the output bytes received, from the first to the last, and
// the resync_required frames and sequence gaps seen.
async function output() {
  const owner = await client(args.owner);
  const via = await client(args.via);
  const name = `b6-${process.pid}`;
  const created = owner.next('session_created');
  owner.send({ type: 'new_session', working_dir: '/tmp', name, mode: 'pty', command: '/bin/sh',
               arguments: ['-c', `sleep ${args.pause || 3}; cat ${args.file}; sleep 600`] });
  const session = (await created).session.id;
  // A remote node lists the session once the owner's announce reached it.
  for (let tries = 0; tries < 100; ++tries) {
    const reply = via.next('session_list');
    via.send({ type: 'list_sessions' });
    const doc = await reply;
    if ((doc.sessions || []).some((x) => x.id === session)) break;
    await sleep(50);
  }
  let bytes = 0, first = 0, last = 0, resyncs = 0, jumps = 0, lastSeq = -1n;
  via.onmessage = (doc) => { if (doc.type === 'resync_required') ++resyncs; };
  via.ws.on('message', (data, binary) => {
    if (!binary || (data[0] !== 0x01 && data[0] !== 0x05) || data.length < 25) return;
    const now = Date.now();
    if (!first) first = now;
    last = now;
    bytes += data.length - 25;
    if (data[0] === 0x01) {
      const seq = data.readBigUInt64BE(17);
      if (lastSeq >= 0n && seq !== lastSeq + 1n && seq <= lastSeq) ++jumps;
      lastSeq = seq;
    }
  });
  const attached = via.next('attached');
  via.send({ type: 'subscribe_output', session_id: session });
  await attached;
  const want = Number(args.bytes);
  const deadline = Date.now() + 1000 * Number(args.timeout || 300);
  while (bytes < want && Date.now() < deadline && !(last && Date.now() - last > 10000)) await sleep(20);
  const secs = (last - first) / 1000;
  console.log(`output ${bytes} ${secs.toFixed(3)} ${(bytes / 1e6 / secs).toFixed(1)} ${resyncs} ${jumps}`);
  const killed = owner.next('session_killed');
  owner.send({ type: 'kill_session', session_id: session });
  await Promise.race([killed, sleep(5000)]);
  process.exit(0);
}

async function forward() {
  const { randomUUID } = await import('node:crypto');
  const owner = await client(args.owner);
  const via = args.via === args.owner ? owner : await client(args.via);
  const name = `b5-${process.pid}`;
  const created = owner.next('session_created');
  owner.send({ type: 'new_session', working_dir: '/tmp', name, mode: 'pty', command: '/bin/sh',
               arguments: ['-c', 'echo ready; sleep 3600'] });
  const session = (await created).session.id;
  for (let tries = 0; tries < 200; ++tries) {
    const reply = via.next('session_list');
    via.send({ type: 'list_sessions' });
    const doc = await reply;
    if ((doc.sessions || []).some((x) => x.id === session)) break;
    await sleep(50);
  }
  const pending = new Map();
  let errors = 0;
  via.onmessage = (doc) => {
    const done = doc.request_id && pending.get(doc.request_id);
    if (!done) return;
    pending.delete(doc.request_id);
    if (doc.type !== 'session_history') ++errors;
    done(performance.now());
  };
  const once = () => new Promise((resolve) => {
    const id = randomUUID();
    const t0 = performance.now();
    const timer = setTimeout(() => { pending.delete(id); ++errors; resolve(null); }, 10000);
    pending.set(id, (t1) => { clearTimeout(timer); resolve(t1 - t0); });
    via.send({ type: 'get_session_history', session_id: session, request_id: id, limit: 1 });
  });
  const run = async (count, concurrency) => {
    const times = [];
    let left = count;
    await Promise.all(Array.from({ length: concurrency }, async () => {
      while (left > 0) {
        --left;
        const ms = await once();
        if (ms !== null) times.push(ms);
      }
    }));
    return times.sort((a, b) => a - b);
  };
  const concurrency = Number(args.concurrency || 1);
  await run(200, concurrency);
  errors = 0;
  const count = Number(args.count || 10000);
  const t = await run(count, concurrency);
  const q = (p) => (t.length ? t[Math.min(t.length - 1, Math.floor(p * t.length))] : -1);
  console.log(`forward ${t.length} ${q(0.5).toFixed(3)} ${q(0.99).toFixed(3)} ${(t.length ? t[t.length - 1] : -1).toFixed(3)} ${errors}`);
  const killed = owner.next('session_killed');
  owner.send({ type: 'kill_session', session_id: session });
  await Promise.race([killed, sleep(5000)]);
  process.exit(0);
}

async function counters() {
  const fs = await import('node:fs');
  const files = argv.filter((a) => !a.startsWith('--') && fs.existsSync(a));
  const sum = { state_mutations: 0, frames_total: 0, bytes_total: 0 };
  const kinds = {};
  for (const f of files) {
    const doc = JSON.parse(fs.readFileSync(f, 'utf8'));
    for (const k of Object.keys(sum)) sum[k] += doc[k] || 0;
    for (const [kind, n] of Object.entries(doc.messages || {})) kinds[kind] = (kinds[kind] || 0) + n;
  }
  const each = Object.entries(kinds).sort((a, b) => b[1] - a[1]).map(([k, n]) => `${k}=${n}`).join(' ');
  console.log(`counters files=${files.length} state_mutations=${sum.state_mutations} frames_total=${sum.frames_total} ` +
              `bytes_total=${sum.bytes_total}${each ? ' ' + each : ''}`);
}

const commands = { until, metric, replicate, agent, aggregate, output, forward, counters };
if (!commands[command]) { console.error(`unknown command: ${command}`); process.exit(2); }
await commands[command]();
