// A stand-in for the emulated PC of the DOS runner, loaded before it
// (node -r slow_shell_pc.js dosrun.js --serve): require("emulators") gets
// a PC whose shell reads batch files the way the emulator's shell does
// (the file opened afresh for each line, read on from the byte offset
// where the line before ended) and which is slow after a program: the
// line after the loader's run takes SLOW_MS of running time before the
// shell reads on, as on a machine too loaded to give the emulator time.
// A paused PC's clock stands still.
//
// Its "program" (LOADER.COM without a tail) writes the result the real
// loader writes, with the job's number, and appends to SEEN.TXT in the
// job's current directory the volume label of the diskette it sees on A:,
// so that a program run on the diskette of the job before shows.
"use strict";

const Module = require("node:module");

const SLOW_MS = 300;
const TICK_MS = 2;

function makePc(entries) {
  const files = new Map();  // emulator path in upper case -> { path, bytes }
  const dirs = new Set();   // emulator directory paths in upper case
  const key = (p) => p.toUpperCase().replace(/\/+$/, "");
  const addParents = (p) => {
    const parts = p.split("/");
    for (let n = 1; n < parts.length; ++n) dirs.add(key(parts.slice(0, n).join("/")));
  };
  const put = (p, bytes) => {
    addParents(p);
    files.set(key(p), { path: p, bytes: Buffer.from(bytes) });
  };
  let autoexec = [];
  for (const e of entries) {
    if (e.dosboxConf) autoexec = e.dosboxConf.split("[autoexec]\n")[1].split("\n").filter((l) => l.length > 0);
    else put(e.path, e.contents);
  }

  const stdout = [];
  const say = (text) => { for (const f of stdout) f(text); };
  const drives = {};  // letter -> emulator directory, or { label } for an image
  let current = "Z";
  // What the shell is reading: the autoexec (lines) and called batch files
  // (an emulator path and the byte offset of the next line).
  const autoexecFrame = { lines: autoexec, next: 0 };
  const stack = [];
  let waiting = false;     // LOADER.COM W, until GO.BIN says go
  let slowAfter = false;   // the next line is the one after a program
  let stall = 0;           // running time left before the shell reads on
  let running = true;
  let ended = false;

  const hostOf = (dosPath) => {
    const m = /^([A-Za-z]):\\?(.*)$/.exec(dosPath);
    const letter = m ? m[1].toUpperCase() : current;
    const rest = (m ? m[2] : dosPath).split("\\").filter((s) => s.length > 0);
    const root = drives[letter];
    return typeof root === "string" ? [root, ...rest].join("/") : null;
  };
  const nextLine = () => {
    if (stack.length === 0) {
      const f = autoexecFrame;
      return f.next < f.lines.length ? f.lines[f.next++] : null;
    }
    const f = stack[stack.length - 1];
    const file = files.get(key(f.path));
    const text = file ? file.bytes.toString("latin1") : "";
    if (f.offset >= text.length) {
      stack.pop();
      return "";
    }
    let end = text.indexOf("\n", f.offset);
    if (end < 0) end = text.length;
    const line = text.slice(f.offset, end).replace(/\r$/, "");
    f.offset = end + 1;
    return line;
  };
  const runProgram = () => {
    const job = files.get("CONTROL/JOB.BIN").bytes;
    const number = job.readUInt32LE(298);
    const directory = job.toString("latin1", 1, job.indexOf(0, 1));
    const a = drives.A;
    const label = a && a.label !== undefined ? a.label : "(none)";
    const seen = `${hostOf(directory)}/SEEN.TXT`;
    const before = files.get(key(seen));
    put(seen, Buffer.concat([before ? before.bytes : Buffer.alloc(0), Buffer.from(`${label}\r\n`, "latin1")]));
    const result = Buffer.alloc(13);
    result[0] = 1;
    result.writeUInt32LE(number, 9);
    put("CONTROL/RESULT.BIN", result);
  };
  const execute = (line) => {
    const words = line.trim().split(/\s+/);
    const verb = (words[0] || "").toLowerCase();
    if (line.trim() === "" || verb === "@echo" || line.startsWith(":") || verb === "cd") return;
    if (/^[A-Za-z]:$/.test(line.trim())) {
      current = line.trim()[0].toUpperCase();
      return;
    }
    if (verb === "echo") return say(`${line.trim().slice(5)}\r\n`);
    if (verb === "cls") return say("\u001b[2J");
    if (verb === "mount" && words[1] === "-u") return void delete drives[words[2].toUpperCase()];
    if (verb === "mount") {
      drives[words[1].toUpperCase()] = words[2] === "." ? "" : words[2];
      if (words[2] !== ".") dirs.add(key(words[2]));
      return;
    }
    if (verb === "imgmount") {
      const image = files.get(key(words[2]));
      drives[words[1].toUpperCase()] = { label: image ? image.bytes.toString("latin1", 43, 54).trim() : "?" };
      return;
    }
    if (verb === "md") return void dirs.add(key(hostOf(words[1]).replace(/^\//, "")));
    if (verb === "if") {
      const negated = words[1].toLowerCase() === "not";
      const target = words[negated ? 3 : 2].replace(/\\NUL$/i, "");
      const exists = dirs.has(key(hostOf(target) || ""));
      if (exists !== negated) execute(words.slice(negated ? 4 : 3).join(" "));
      return;
    }
    if (verb === "rd") return void dirs.delete(key(hostOf(words[1])));
    if (verb === "call") return void stack.push({ path: hostOf(words[1]), offset: 0 });
    if (verb === "goto") {
      autoexecFrame.next = autoexec.indexOf(`:${words[1]}`) + 1;
      return;
    }
    if (/LOADER\.COM$/i.test(words[0])) {
      if (words[1] === "W") {
        waiting = true;
        return;
      }
      runProgram();
      slowAfter = true;
      return;
    }
    say(`Bad command or filename - "${words[0]}"\r\n`);
  };
  const tick = () => {
    if (ended) return;
    setTimeout(tick, TICK_MS);
    if (!running) return;
    if (stall > 0) {
      stall -= TICK_MS;
      return;
    }
    if (waiting) {
      const go = files.get("CONTROL/GO.BIN");
      if (!go || go.bytes[0] === 0) return;
      go.bytes[0] = 0;
      waiting = false;
      return;
    }
    const line = nextLine();
    if (line === null) return;
    const after = slowAfter;
    execute(line);
    if (after) {
      slowAfter = false;
      stall = SLOW_MS;
    }
  };
  setTimeout(tick, TICK_MS);

  const tree = () => {
    const root = { name: "", nodes: [] };
    const nodeOf = (p) => {
      let node = root;
      for (const part of p.split("/").filter((s) => s.length > 0)) {
        let child = node.nodes.find((n) => n.name.toUpperCase() === part.toUpperCase() && n.nodes);
        if (!child) node.nodes.push((child = { name: part, nodes: [] }));
        node = child;
      }
      return node;
    };
    for (const d of dirs) nodeOf(d);
    for (const f of files.values()) {
      const parts = f.path.split("/");
      nodeOf(parts.slice(0, -1).join("/")).nodes.push({ name: parts[parts.length - 1], size: f.bytes.length, nodes: null });
    }
    return root;
  };
  return {
    fsTree: async () => tree(),
    fsReadFile: async (p) => new Uint8Array(files.get(key(p)).bytes),
    fsWriteFile: async (p, bytes) => put(p, bytes),
    fsDeleteFile: async (p) => void files.delete(key(p)),
    pause: () => { running = false; },
    resume: () => { running = true; },
    exit: () => { ended = true; },
    events: () => ({ onMessage: () => {}, onStdout: (f) => stdout.push(f) }),
  };
}

const load = Module._load;
Module._load = function (request, ...rest) {
  if (request !== "emulators") return load.call(this, request, ...rest);
  globalThis.emulators = { dosboxXNode: async (entries) => makePc(entries) };
  return globalThis.emulators;
};
