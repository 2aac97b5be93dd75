#!/usr/bin/env node
// dosrun: runs one DOS program in an emulated PC (DOSBox-X from the npm
// package "emulators", without a display) on the drives a job file gives,
// and reports how it ended and which files it changed.
//
// The job file (JSON, written by znr's child runner) names the program, its
// command tail, its environment, its current drive and directory, the
// diskette drive (an image or a directory with a label, read-only) and the
// host directory trees it may reach, each at its DOS path with every file
// and subdirectory below it. Text values carry one DOS byte per character
// (code points 0-255).
//
// The result file has one line per fact:
//   ran <exit code> <termination type>   the program ran to its end (the
//                                        type as DOS function 4Dh gives it:
//                                        0 normal, 1 Ctrl-C, 2 critical
//                                        error, 3 resident)
//   abnormal <cause> [<segment:offset>]  the program was ended where it
//                                        could never have gone on: divide
//                                        (a divide overflow), opcode (an
//                                        invalid opcode), reboot (int 19h),
//                                        keyboard (a wait for a key),
//                                        console (a read from the console),
//                                        table (it ran into the interrupt
//                                        table), halted (no timer tick came
//                                        through for HANG_MS: a halt or a
//                                        loop with interrupts off)
//   notstarted <DOS error>               DOS could not start it
//   timeout                              it was stopped after the time limit
//   failed <text>                        the emulator could not be used
//   screen                               the last text screen is in the
//                                        job's screen file
//   time <start-up> <program> <read-back>  milliseconds of the three phases
//   pc fresh | pc kept                   the PC was started for this job,
//                                        or kept from the one before
// and after "ran", what the program changed in the job's trees, each PATH
// below the top of job directory <index> ("SUB\\X.TXT"):
//   mkdir <index> <PATH>         a new directory (parents first)
//   write <index> <n> <PATH>     a new or changed file, its contents in
//                                <output directory>/<index>/<n>
//   delete <index> <PATH>        a file it deleted
//   rmdir <index> <PATH>         a directory it removed (deepest first)
//   lost <DOS path>              a file or directory it made outside
//                                every tree of the job
// Nothing is written to the host directories themselves: the caller writes
// the changes back. The time limit counts from the program's start, not
// from the emulator's.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");

const VERSION = "1.20";
// The usage of every companion program: its synopsis and where to read more.
const SYNOPSIS = "Usage: dosrun [OPTION]... JOB RESULT\n  or:  dosrun --serve\n";
const MORE = "Try 'dosrun --help' for more information.";
const USAGE = `${SYNOPSIS}Run the DOS program that the job file JOB describes in an emulated PC and
write how it ended, and which files it changed, to the file RESULT.

      --serve    keep one emulated PC and run the jobs whose directories
                 come one a line on standard input, each answered on
                 standard output (JOB and RESULT are then not given)
  -h, --help     show this help and end
  -V, --version  show the version and end

Exit status: 0 when RESULT was written, 2 for a bad command line or job.
`;

// A directory diskette drive holds at most this much.
const MAX_TREE_BYTES = 64 * 1024 * 1024;
// Without a timer tick for this long, the processor takes no interrupts
// any more and the program can never go on.
const HANG_MS = 2000;
// The loader's heartbeat, as the emulator logs it (see loader.asm).
const HEARTBEAT = "Illegal Unhandled Interrupt Called";
// Why the loader ended the program, by the code it records.
const CAUSES = ["", "divide", "opcode", "reboot", "keyboard", "console", "table"];

function fail(text) {
  process.stderr.write(`dosrun: ${text}\n`);
  process.exit(2);
}

function parseArguments(argv) {
  const operands = [];
  let serve = false;
  for (const a of argv) {
    if (a === "--serve") {
      serve = true;
      continue;
    }
    if (a === "-h" || a === "--help") {
      process.stdout.write(USAGE);
      process.exit(0);
    }
    if (a === "-V" || a === "--version") {
      process.stdout.write(`dosrun ${VERSION}\n`);
      process.exit(0);
    }
    if (a.startsWith("-") && a !== "-") fail(`unrecognized option '${a}'\n${SYNOPSIS}${MORE}`);
    operands.push(a);
  }
  if (serve && operands.length === 0) return { serve };
  if (serve || operands.length !== 2) fail(`needs a job file and a result file\n${SYNOPSIS}${MORE}`);
  return { jobFile: operands[0], resultFile: operands[1], serve };
}

// One DOS byte per character; host paths the same way, one byte each.
const dosBytes = (text) => Buffer.from(text, "latin1");
const hostPath = (...parts) => Buffer.from(parts.join("/"), "latin1");

// Bytes that own their memory: the emulator must not get a view of Node's
// shared buffer pool (a buffer that is a whole memory of its own is
// handed over as it is, without a copy).
const ownBytes = (buffer) =>
  buffer.byteOffset === 0 && buffer.buffer.byteLength === buffer.length
    ? new Uint8Array(buffer.buffer, 0, buffer.length)
    : new Uint8Array(buffer);

// What a file held, to tell a changed file from one left alone without
// keeping a second copy of it.
const digest = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// A DOS 8.3 name as the emulated drives hold it.
function isShortName(name) {
  return /^[^\s"*+,/:;<=>?[\\\]|.]{1,8}(\.[^\s"*+,/:;<=>?[\\\]|.]{1,3})?$/.test(name);
}

// The emulator's directory for a drive letter, and for a DOS path on it.
const driveRoot = (letter) => `DRIVE_${letter.toUpperCase()}`;
function emulatorPath(letter, dosPath) {
  const parts = dosPath.split("\\").filter((p) => p.length > 0);
  return [driveRoot(letter), ...parts].join("/");
}

// The files of a host directory tree for a directory diskette drive: every
// regular file and directory with a DOS name, at most MAX_TREE_BYTES.
function collectTree(hostDir, emuDir, entries, budget) {
  for (const name of fs.readdirSync(hostPath(hostDir), { encoding: "latin1" }).sort()) {
    const upper = name.toUpperCase();
    if (!isShortName(upper)) continue;
    const full = `${hostDir}/${name}`;
    const st = fs.statSync(hostPath(full), { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) {
      collectTree(full, `${emuDir}/${upper}`, entries, budget);
    } else if (st.isFile()) {
      budget.left -= st.size;
      if (budget.left < 0) throw new Error(`${hostDir}: more than ${MAX_TREE_BYTES} bytes for a diskette`);
      entries.push({ path: `${emuDir}/${upper}`, contents: ownBytes(fs.readFileSync(hostPath(full))) });
    }
  }
}

// The job file as the loader program reads it (see loader.asm); number:
// the job's number, which the loader's result repeats.
function loaderJob(job, number) {
  const block = Buffer.alloc(304 + 2048);
  block.writeUInt32LE(number, 298);
  block[0] = job.currentDrive.toUpperCase().charCodeAt(0) - 65;
  // The host's date and time, which the loader gives the DOS clock: a
  // program that set either must not leave it to the next one on a kept PC.
  const now = new Date();
  block.writeUInt16LE(now.getFullYear(), 290);
  block.set([now.getDate(), now.getMonth() + 1, now.getMinutes(), now.getHours(),
    Math.floor(now.getMilliseconds() / 10), now.getSeconds()], 292);
  // The diskette drive (1 = A:), where every write is refused as on a
  // write-protected diskette; 0 for none.
  block[303] = job.diskette ? job.diskette.drive.toUpperCase().charCodeAt(0) - 64 : 0;
  const put = (text, offset, room) => {
    const bytes = dosBytes(text);
    if (bytes.length >= room) throw new Error(`too long for DOS: ${text}`);
    bytes.copy(block, offset);
  };
  put(`${job.currentDrive}:${job.currentDirectory || "\\"}`, 1, 80);
  put(job.program, 81, 80);
  const tail = dosBytes(job.tail).subarray(0, 126);
  block[161] = tail.length;
  tail.copy(block, 162);
  block[162 + tail.length] = 13;
  let at = 304;
  for (const variable of job.environment) {
    const bytes = dosBytes(variable);
    if (at + bytes.length + 2 > block.length) throw new Error("environment too large for DOS");
    bytes.copy(block, at);
    at += bytes.length + 1;
  }
  return ownBytes(block.subarray(0, at + 1));
}

// A drive letter the job does not use, for the loader and its files.
function controlDrive(job) {
  const used = new Set([job.currentDrive.toUpperCase(), ...job.directories.map((d) => d.drive.toUpperCase())]);
  if (job.diskette) used.add(job.diskette.drive.toUpperCase());
  for (const letter of "YXWVUTSRQPONMLKJIHGFEDB") if (!used.has(letter)) return letter;
  throw new Error("no drive letter left for the loader");
}

// Every file of every tree of the job, read from the host; one that cannot
// be read ends the run before the program starts, as it would otherwise
// seem not to exist. With what each held, to tell later what changed.
function readTrees(job) {
  const files = [];
  const originals = job.directories.map(() => new Map());
  job.directories.forEach((dir, index) => {
    for (const file of dir.files) {
      let bytes;
      try {
        bytes = fs.readFileSync(hostPath(dir.hostPath, file.host));
      } catch (e) {
        throw new Error(`${dir.drive}:${dir.dosPath}${dir.dosPath === "\\" ? "" : "\\"}${file.dos} cannot be given to the program (${e.code || e.message})`);
      }
      const sum = digest(bytes);
      originals[index].set(file.dos, { size: bytes.length, digest: sum });
      files.push({ path: `${emulatorPath(dir.drive, dir.dosPath)}/${file.dos.split("\\").join("/")}`, contents: ownBytes(bytes), digest: sum });
    }
  });
  return { files, originals };
}

// What a kept PC must have the same for the next job: the drive letters
// and the kind of diskette. Anything else can be given to it afresh.
function layoutOf(job) {
  const letters = [...new Set(job.directories.map((d) => d.drive.toUpperCase()))].sort();
  const d = job.diskette;
  return JSON.stringify({ control: controlDrive(job), letters, diskette: d ? [d.drive.toUpperCase(), !!d.image] : null });
}

// The control drive's own files; anything else there means the program
// wrote to it, and the PC is not kept.
const CONTROL_FILES = new Set(["LOADER.COM", "JOB.BIN", "JOB.BAT", "GO.BIN", "RESULT.BIN", "SCREEN.BIN"]);

// The batch file of one job: the drives mounted afresh (a new mount sees
// the files as the runner left them, in the root directory), the job's
// directories made, the program run by the loader between the two markers.
function jobBatch(job, control, markers, image, staleDirs) {
  const lines = ["@echo off"];
  const letters = new Set(job.directories.map((d) => d.drive.toUpperCase()));
  for (const letter of letters) lines.push(`mount -u ${letter} > NUL`, `mount ${letter} ${driveRoot(letter)} > NUL`);
  if (job.diskette) {
    const d = job.diskette;
    lines.push(`mount -u ${d.drive} > NUL`);
    if (image) {
      lines.push(`imgmount ${d.drive} ${image} -t floppy -ro > NUL`);
    } else {
      const label = d.label ? ` -label ${d.label.replace(/[^\x21-\x7e]/g, "_")}` : "";
      lines.push(`mount ${d.drive} ${driveRoot(d.drive)} -t floppy -ro${label} > NUL`);
    }
  }
  for (const dir of staleDirs) lines.push(`if exist ${dir}\\NUL rd ${dir}`);
  // The job's directories, and every subdirectory of their trees, exist
  // even when they hold no file.
  for (const dir of job.directories) {
    let sofar = "";
    const parts = dir.dosPath.split("\\").filter((p) => p.length > 0);
    for (const part of parts) {
      sofar += `\\${part}`;
      lines.push(`if not exist ${dir.drive}:${sofar}\\NUL md ${dir.drive}:${sofar}`);
    }
    for (const sub of dir.dirs || []) {
      const inner = `${dir.drive}:${sofar}\\${sub}`;
      lines.push(`if not exist ${inner}\\NUL md ${inner}`);
    }
  }
  // The loader clears the screen for the program, so that what it leaves
  // is its own.
  lines.push(`${control}:`, "cd \\", `echo ${markers.start}`, `${control}:\\LOADER.COM`, `echo ${markers.end}`, "");
  return Buffer.from(lines.join("\r\n"), "latin1");
}

// A PC for the first job: the job's files in place, the autoexec a loop
// that runs each job's batch file once the runner gives the word (the
// loader waits for it; see loader.asm). Before it waits, the autoexec
// echoes the PC's idle marker: from then on, the PC reads none of the
// files that the runner writes for the next job, except GO.BIN.
function bootEntries(job, trees, batch, image, number, idle) {
  const control = controlDrive(job);
  const entries = trees.files.map((f) => ({ path: f.path, contents: f.contents }));
  const letters = new Set(job.directories.map((d) => d.drive.toUpperCase()));
  const lines = ["@echo off"];
  // A drive root that holds no file yet is made through a passing mount of
  // the emulator's whole file system.
  const empty = [...letters].filter((l) => !entries.some((e) => e.path.startsWith(`${driveRoot(l)}/`)));
  if (job.diskette && !job.diskette.image) empty.push(job.diskette.drive.toUpperCase());
  if (empty.length > 0) {
    lines.push(`mount ${control} .`, ...empty.map((l) => `md ${control}:\\${driveRoot(l)}`), `mount -u ${control}`);
  }
  for (const letter of letters) lines.push(`mount ${letter} ${driveRoot(letter)}`);
  // The program leaves another drive current: the loader waits on its own.
  lines.push(`mount ${control} CONTROL`, ":next", `${control}:`, `echo ${idle}`, `${control}:\\LOADER.COM W`,
    `call ${control}:\\JOB.BAT`, "goto next");
  if (job.diskette && job.diskette.image) entries.push({ path: image, contents: ownBytes(fs.readFileSync(hostPath(job.diskette.image))) });
  if (job.diskette && !job.diskette.image) collectTree(job.diskette.directory, driveRoot(job.diskette.drive), entries, { left: MAX_TREE_BYTES });
  entries.push({ path: "CONTROL/LOADER.COM", contents: ownBytes(fs.readFileSync(path.join(__dirname, "loader.com"))) });
  entries.push({ path: "CONTROL/JOB.BIN", contents: loaderJob(job, number) });
  entries.push({ path: "CONTROL/JOB.BAT", contents: ownBytes(batch) });
  entries.push({ path: "CONTROL/GO.BIN", contents: new Uint8Array([1]) });
  const dosboxConf = [
    "[sdl]", "autolock=false",
    "[dosbox]", "memsize=16",
    "[cpu]", "core=auto", "cycles=max",
    "[autoexec]", ...lines, "",
  ].join("\n");
  entries.push({ dosboxConf, jsdosConf: { version: "8" } });
  return entries;
}

// The emulator's node for a path of names, matched without regard to case.
function findNode(tree, names) {
  let node = tree;
  for (const name of names) {
    if (!node || !node.nodes) return null;
    node = node.nodes.find((n) => n.name.toUpperCase() === name.toUpperCase()) || null;
  }
  return node;
}

// Every file and directory below an emulator node, by its DOS path below it
// ("SUB\X.TXT"), directories before what they hold.
// Each with its emulator path below the node (the names as the emulator
// keeps them) and, for a file, its size.
function walkNode(node, rel, emu, files, dirs) {
  const seen = new Set();
  for (const child of (node && node.nodes) || []) {
    const name = child.name.toUpperCase();
    if (!isShortName(name) || seen.has(name)) continue;
    seen.add(name);
    const path = rel ? `${rel}\\${name}` : name;
    const place = emu ? `${emu}/${child.name}` : child.name;
    if (child.nodes !== null) {
      dirs.push({ path });
      walkNode(child, path, place, files, dirs);
    } else {
      files.push({ path, place, size: child.size });
    }
  }
}

// Whether the control drive holds only the runner's own files, as the
// runner left them: a program that wrote there leaves the PC unfit to keep.
function controlUntouched(tree, loaderSize) {
  const control = findNode(tree, ["CONTROL"]);
  if (!control || !control.nodes) return false;
  for (const node of control.nodes) {
    if (node.nodes !== null || !CONTROL_FILES.has(node.name)) return false;
    if (node.name === "LOADER.COM" && node.size !== loaderSize) return false;
  }
  return true;
}

// How the program ended and what it changed, as result lines; keep: the
// PC is as clean as at its start (the program ran to a normal end, gave
// back every interrupt vector and all memory, and wrote nothing to the
// control drive), so the next job may run on it. known: what each file of
// the job's trees holds now (its digest, by emulator path in upper case).
async function readBack(ci, job, number, originals, outputDir, times, known) {
  const tree = await ci.fsTree();
  const lines = [];
  const resultNode = findNode(tree, ["CONTROL", "RESULT.BIN"]);
  if (!resultNode) return { lines: ["failed the loader left no result"], keep: false };
  const result = Buffer.from(await ci.fsReadFile("CONTROL/RESULT.BIN"));
  // A result of another job is never taken for this one's.
  if (result.length < 13 || result.readUInt32LE(9) !== number) return { lines: ["failed the loader left no result of this job"], keep: false };
  if (result[0] !== 1) return { lines: [`notstarted ${result[1]}`], keep: controlUntouched(tree, LOADER.length) };
  if (result[3]) {
    const hex = (at) => (result[at] | (result[at + 1] << 8)).toString(16).toUpperCase().padStart(4, "0");
    lines.push(`abnormal ${CAUSES[result[3]] || "unknown"} ${hex(6)}:${hex(4)}`);
    if (await keepScreen(ci, tree, job)) lines.push("screen");
    lines.push(`time ${[...times, 0].join(" ")}`);
    return { lines, keep: false };
  }
  const keep = result[2] === 0 && !result[8] && controlUntouched(tree, LOADER.length);
  lines.push(`ran ${result[1]} ${result[2]}`);
  if (await keepScreen(ci, tree, job)) lines.push("screen");
  const startRead = Date.now();
  const changes = { mkdir: [], write: [], delete: [], rmdir: [] };
  for (const [index, dir] of job.directories.entries()) {
    const emuDir = emulatorPath(dir.drive, dir.dosPath);
    const node = findNode(tree, emuDir.split("/"));
    const files = [], dirs = [];
    walkNode(node, "", "", files, dirs);
    const before = new Set(dir.dirs || []);
    const now = new Set(dirs.map((d) => d.path));
    for (const d of dirs) if (!before.has(d.path)) changes.mkdir.push(`mkdir ${index} ${d.path}`);
    const seen = new Set();
    let piece = 0;
    for (const file of files) {
      seen.add(file.path);
      const place = `${emuDir}/${file.place}`;
      const original = originals[index].get(file.path);
      const bytes = Buffer.from(await ci.fsReadFile(place));
      const sum = digest(bytes);
      known.set(place.toUpperCase(), sum);
      if (original && original.size === file.size && sum === original.digest) continue;
      fs.mkdirSync(path.join(outputDir, String(index)), { recursive: true });
      fs.writeFileSync(path.join(outputDir, String(index), String(piece)), bytes);
      changes.write.push(`write ${index} ${piece++} ${file.path}`);
    }
    for (const name of originals[index].keys()) if (!seen.has(name)) changes.delete.push(`delete ${index} ${name}`);
    const gone = [...before].filter((d) => !now.has(d));
    gone.sort((x, y) => y.split("\\").length - x.split("\\").length);
    for (const d of gone) changes.rmdir.push(`rmdir ${index} ${d}`);
  }
  lines.push(...changes.mkdir, ...changes.write, ...changes.delete, ...changes.rmdir);
  // What the program made on the job's drives outside every tree: it has
  // no place on the host, and the caller says so.
  const letters = new Set(job.directories.map((d) => d.drive.toUpperCase()));
  for (const letter of letters) {
    const files = [], dirs = [];
    walkNode(findNode(tree, [driveRoot(letter)]), "", "", files, dirs);
    const tops = job.directories.filter((d) => d.drive.toUpperCase() === letter)
      .map((d) => d.dosPath.split("\\").filter((p) => p.length > 0).join("\\"));
    const within = (p) => tops.some((t) => t === "" || p === t || p.startsWith(`${t}\\`));
    const above = (p) => tops.some((t) => t.startsWith(`${p}\\`));
    for (const entry of [...dirs, ...files]) {
      if (within(entry.path) || above(entry.path)) continue;
      const parent = entry.path.split("\\").slice(0, -1).join("\\");
      if (parent && !within(parent) && !above(parent)) continue;  // its directory is named already
      lines.push(`lost ${letter}:\\${entry.path}`);
    }
  }
  times.push(Date.now() - startRead);
  lines.push(`time ${times.join(" ")}`);
  return { lines, keep };
}

// The text the program left on the screen, as lines of DOS bytes without
// their trailing blanks, into the job's screen file.
async function keepScreen(ci, tree, job) {
  if (!job.screenFile || !findNode(tree, ["CONTROL", "SCREEN.BIN"])) return false;
  const bytes = Buffer.from(await ci.fsReadFile("CONTROL/SCREEN.BIN"));
  const columns = bytes[0], rows = bytes[1];
  const lines = [];
  for (let row = 0; row < rows && 2 + (row + 1) * columns <= bytes.length; ++row) {
    let line = bytes.subarray(2 + row * columns, 2 + (row + 1) * columns);
    let end = line.length;
    while (end > 0 && (line[end - 1] === 0x20 || line[end - 1] === 0)) --end;
    lines.push(line.subarray(0, end));
  }
  while (lines.length > 0 && lines[lines.length - 1].length === 0) lines.pop();
  fs.writeFileSync(job.screenFile, Buffer.concat(lines.flatMap((l) => [l, Buffer.from("\n")])));
  return true;
}

function writeResult(resultFile, lines) {
  const temp = `${resultFile}.part`;
  fs.writeFileSync(temp, lines.join("\n") + "\n");
  fs.renameSync(temp, resultFile);
}

// The loader, as every job's PC gets it.
const LOADER = fs.readFileSync(path.join(__dirname, "loader.com"));

// The PC kept between the jobs of a serving runner (null before the first
// and after one that left it unfit): the emulator, the layout it was made
// for, what the files of its trees hold, and the run now watched.
let pc = null;
let diskImages = 0;
// The number of the last job, counted over the runner's life.
let jobNumber = 0;
// The longest the shell may take from the end of a job's batch file back
// to the wait for the next job; a PC that does not get there is not kept.
const IDLE_MS = 15000;

function startEmulators() {
  require("emulators");
  const emulators = globalThis.emulators;
  emulators.pathPrefix = path.join(path.dirname(require.resolve("emulators")), "/");
  return emulators;
}

// Gives a kept PC the next job: every file of the job's trees as the host
// holds it now (only what differs from what the PC holds is written),
// every other file and directory on its drives gone, the new diskette, the
// job's loader file and batch file. The mounts are renewed by the batch.
async function refresh(job, number, trees, image) {
  const ci = pc.ci;
  const tree = await ci.fsTree();
  const wanted = new Set(trees.files.map((f) => f.path.toUpperCase()));
  for (const f of trees.files) {
    const node = findNode(tree, f.path.split("/"));
    if (node && node.nodes === null && node.size === f.contents.length && pc.known.get(f.path.toUpperCase()) === f.digest) continue;
    await ci.fsWriteFile(f.path, f.contents);
  }
  const wantedDirs = new Set();
  for (const dir of job.directories) {
    const parts = dir.dosPath.split("\\").filter((p) => p.length > 0);
    for (let n = 1; n <= parts.length; ++n) wantedDirs.add(`${dir.drive.toUpperCase()}:${parts.slice(0, n).join("\\")}`);
    for (const sub of dir.dirs || []) wantedDirs.add(`${dir.drive.toUpperCase()}:${[...parts, sub].join("\\")}`);
  }
  const staleDirs = [];
  const letters = new Set(job.directories.map((d) => d.drive.toUpperCase()));
  for (const letter of letters) {
    const files = [], dirs = [];
    walkNode(findNode(tree, [driveRoot(letter)]), "", "", files, dirs);
    for (const file of files) {
      const place = `${driveRoot(letter)}/${file.place}`;
      if (!wanted.has(place.toUpperCase())) await ci.fsDeleteFile(place);
    }
    for (const d of dirs) if (!wantedDirs.has(`${letter}:${d.path}`)) staleDirs.push(`${letter}:\\${d.path}`);
  }
  staleDirs.sort((x, y) => y.split("\\").length - x.split("\\").length);
  const diskette = findNode(tree, ["DISKETTE"]);
  for (const old of (diskette && diskette.nodes) || []) await ci.fsDeleteFile(`DISKETTE/${old.name}`);
  if (image) await ci.fsWriteFile(image, ownBytes(fs.readFileSync(hostPath(job.diskette.image))));
  for (const name of ["RESULT.BIN", "SCREEN.BIN"]) if (findNode(tree, ["CONTROL", name])) await ci.fsDeleteFile(`CONTROL/${name}`);
  await ci.fsWriteFile("CONTROL/JOB.BIN", loaderJob(job, number));
  return staleDirs;
}

// Runs one job; the PC is kept afterwards when keep says so. again: the
// job needs another layout of drives than the kept PC has; it was not run.
async function runJob(job, outputDir) {
  const timeoutMs = Math.max(1, Number(job.timeoutSeconds) || 300) * 1000;
  if (pc && pc.layout !== layoutOf(job)) return { again: true };
  let trees;
  try {
    trees = readTrees(job);
  } catch (e) {
    return { lines: [`failed ${e.message}`], keep: !!pc };
  }
  const id = crypto.randomBytes(8).toString("hex");
  const number = ++jobNumber;
  const markers = { start: `ZNR-START-${id}`, end: `ZNR-END-${id}`, idle: pc ? pc.idle : `ZNR-IDLE-${id}` };
  const image = job.diskette && job.diskette.image ? `DISKETTE/D${diskImages++}.IMG` : null;
  const started = Date.now();
  let booted = started;
  const run = { markers, recent: "", timer: null, watch: null, lastBeat: 0, done: null, settled: false };
  const ended = new Promise((resolve) => { run.done = resolve; });
  const idle = new Promise((resolve) => { run.onIdle = resolve; });
  const finish = (outcome) => {
    if (run.settled) return;
    run.settled = true;
    clearTimeout(run.timer);
    clearInterval(run.watch);
    run.done(outcome);
  };
  const fresh = !pc;
  try {
    if (!pc) {
      const control = controlDrive(job);
      const batch = jobBatch(job, control, markers, image, []);
      const emulators = startEmulators();
      const ci = await emulators.dosboxXNode(bootEntries(job, trees, batch, image, number, markers.idle));
      pc = { ci, layout: layoutOf(job), control, known: new Map(), run, idle: markers.idle };
      ci.events().onMessage((type, ...args) => {
        const r = pc && pc.run;
        if (r && !r.settled && r.lastBeat && args.some((a) => String(a).includes(HEARTBEAT))) r.lastBeat = Date.now();
      });
      ci.events().onStdout((text) => pc && pc.run && onText(pc.run, text));
    } else {
      pc.run = run;
      // A paused emulator takes no file requests. The PC waits for GO.BIN
      // (its idle marker came after the last job's end), so nothing that
      // is written now is read before the word is given.
      pc.ci.resume();
      const staleDirs = await refresh(job, number, trees, image);
      await pc.ci.fsWriteFile("CONTROL/JOB.BAT", ownBytes(jobBatch(job, pc.control, markers, image, staleDirs)));
      await pc.ci.fsWriteFile("CONTROL/GO.BIN", new Uint8Array([1]));
    }
    booted = Date.now();
  } catch (e) {
    return { lines: [`failed the emulator did not start: ${e && e.message ? e.message : e}`], keep: false };
  }
  // The time limit and the watch for a processor that takes no interrupts
  // begin with the program.
  run.onStart = () => {
    const programStart = Date.now();
    booted = programStart;
    run.lastBeat = programStart;
    run.timer = setTimeout(() => finish({ lines: ["timeout"], keep: false }), timeoutMs);
    run.watch = setInterval(() => {
      if (Date.now() - run.lastBeat > HANG_MS) finish({ lines: ["abnormal halted", `time ${booted - started} ${Date.now() - booted} 0`], keep: false });
    }, 250);
  };
  run.onEnd = () => {
    clearTimeout(run.timer);
    clearInterval(run.watch);
    const known = new Map();
    readBack(pc.ci, job, number, trees.originals, outputDir, [booted - started, Date.now() - booted], known)
      .catch((e) => ({ lines: [`failed reading the drives back: ${e.message}`], keep: false }))
      .then(async (outcome) => {
        // The batch file still runs after the end marker: the PC is given
        // the next job only once the shell has come back to the wait.
        if (outcome.keep) {
          let late = null;
          const back = await Promise.race([idle.then(() => true),
            new Promise((resolve) => { late = setTimeout(() => resolve(false), IDLE_MS); })]);
          clearTimeout(late);
          outcome.keep = back;
        }
        if (outcome.keep) pc.known = known;
        finish(outcome);
      });
  };
  if (run.pending) run.pending();
  const outcome = await ended;
  outcome.lines.push(fresh ? "pc fresh" : "pc kept");
  if (outcome.keep) pc.ci.pause();
  return outcome;
}

// The job's batch file echoes one marker before the loader and one once it
// has ended (at the end of the program's last line, when that has no line
// end); they are new for every run, so the program's own output cannot
// mimic them. Then the autoexec echoes the PC's idle marker, back at the
// wait for the next job. Each marker is looked for only in what came
// after the one before it, and only the end of the output is looked at,
// as the program may write a lot.
function onText(run, text) {
  if (run.settled || run.idle) return;
  run.recent = (run.recent + text).slice(-256);
  // Where the text after the marker's line begins, or -1.
  const after = (marker) => {
    for (const line of [`${marker}\r\n`, `${marker}\n`]) {
      const at = run.recent.indexOf(line);
      if (at >= 0) return at + line.length;
    }
    return -1;
  };
  if (!run.started) {
    const at = after(run.markers.start);
    if (at < 0) return;
    run.started = true;
    run.recent = run.recent.slice(at);
    if (run.onStart) run.onStart();
    else run.pending = () => run.onStart();
  }
  if (!run.ending) {
    const at = after(run.markers.end);
    if (at < 0) return;
    run.ending = true;
    run.recent = run.recent.slice(at);
    if (run.onEnd) run.onEnd();
    else run.pending = () => { run.onStart(); run.onEnd(); };
  }
  if (after(run.markers.idle) < 0) return;
  run.idle = true;
  run.onIdle();
}

function readJob(jobFile) {
  return JSON.parse(fs.readFileSync(jobFile, "latin1"));
}

async function main() {
  const { jobFile, resultFile, serve } = parseArguments(process.argv.slice(2));
  let missing = null;
  try {
    startEmulators();
  } catch (e) {
    missing = [`failed the package "emulators" is not installed (npm ci in ${__dirname})`];
  }
  if (missing && !serve) {
    writeResult(resultFile, missing);
    return;
  }
  // Should znr end while the program runs (killed, say), nobody waits for
  // the result any more: the run ends too.
  const parent = process.ppid;
  setInterval(() => {
    if (process.ppid !== parent) process.kill(process.pid, "SIGKILL");
  }, 500).unref();

  if (!serve) {
    let job;
    try {
      job = readJob(jobFile);
    } catch (e) {
      fail(`${jobFile}: ${e.message}`);
    }
    const outputDir = job.outputDirectory || path.join(path.dirname(resultFile), "out");
    const outcome = await runJob(job, outputDir);
    writeResult(resultFile, outcome.lines);
    process.exit(0);
  }
  // Serving: one job directory a line on standard input (its job.json in,
  // result.txt and out/ back), one answer a line: "kept" when the PC
  // stays for the next job, "ended" when this process ends now (the next
  // job needs a fresh runner), "again" when the job was not run and wants
  // a fresh runner.
  const readline = require("node:readline");
  const input = readline.createInterface({ input: process.stdin, terminal: false });
  const queue = [];
  let busy = false;
  const next = async () => {
    if (busy || queue.length === 0) return;
    busy = true;
    const dir = queue.shift();
    let outcome = missing ? { lines: missing, keep: false } : null;
    if (!outcome) {
      try {
        const job = readJob(path.join(dir, "job.json"));
        outcome = await runJob(job, path.join(dir, "out"));
      } catch (e) {
        outcome = { lines: [`failed ${e.message}`], keep: !!pc };
      }
    }
    if (outcome.again) {
      process.stdout.write("again\n", () => process.exit(0));
      return;
    }
    writeResult(path.join(dir, "result.txt"), outcome.lines);
    if (!outcome.keep) {
      process.stdout.write("ended\n", () => process.exit(0));
      return;
    }
    process.stdout.write("kept\n");
    busy = false;
    next();
  };
  input.on("line", (line) => {
    if (line.length === 0) return;
    queue.push(line);
    next();
  });
  input.on("close", () => process.exit(0));
}

main();
