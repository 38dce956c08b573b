"use strict";
// Starts the project's development programs for the browser tests:
// orvix-helper-sim as the helper service on a socket of the test's own, and
// orvix-devserve serving the dashboard against it, with settings in a
// folder of the test's own.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const http = require("node:http");
const { spawn } = require("node:child_process");
const readline = require("node:readline");

const BUILD = path.resolve(process.env.ORVIX_BUILD || path.join(__dirname, "..", "..", "..", "build"));

function program(name) {
  const file = path.join(BUILD, name);
  if (!fs.existsSync(file)) {
    throw new Error(`${file} is missing: build the project first (scripts/build.sh), or set ORVIX_BUILD`);
  }
  return file;
}

// A child process whose output lines are kept; `waitFor` resolves with the
// first line that matches.
class Child {
  constructor(file, args, env) {
    this.lines = [];
    this.errors = [];
    this.waiters = [];
    this.proc = spawn(file, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    readline.createInterface({ input: this.proc.stdout }).on("line", (line) => {
      this.lines.push(line);
      this.waiters = this.waiters.filter((w) => !(w.re.test(line) && (w.resolve(line), true)));
    });
    readline.createInterface({ input: this.proc.stderr }).on("line", (line) => this.errors.push(line));
    this.exited = new Promise((resolve) => this.proc.on("exit", resolve));
  }

  waitFor(re, ms = 10000) {
    const seen = this.lines.find((l) => re.test(l));
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const give = (err) => {
        clearTimeout(timer);
        reject(err);
      };
      const timer = setTimeout(() => give(new Error(`no line ${re} from ${this.proc.spawnfile}: ${this.errors.join("\n")}`)), ms);
      this.waiters.push({ re, resolve: (l) => (clearTimeout(timer), resolve(l)) });
      this.exited.then((code) => give(new Error(`${this.proc.spawnfile} exited with ${code}: ${this.errors.join("\n")}`)));
    });
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill("SIGTERM");
    await this.exited;
  }
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

class Sim {
  constructor(socket) {
    this.socket = socket;
  }

  async start(state = "online", speed = 1) {
    this.child = new Child(program("orvix-helper-sim"), ["serve", this.socket, "--state", state, "--speed", String(speed)]);
    await this.child.waitFor(/^serving on /);
    return this;
  }

  request(method, route, body) {
    return new Promise((resolve, reject) => {
      const req = http.request({ socketPath: this.socket, method, path: route, headers: { host: "helper" } }, (res) => {
        let data = "";
        res.on("data", (d) => (data += d));
        res.on("end", () => resolve(data ? JSON.parse(data) : {}));
      });
      req.on("error", reject);
      if (body) {
        req.setHeader("content-type", "application/json");
        req.end(JSON.stringify(body));
      } else {
        req.end();
      }
    });
  }

  setState(state) {
    return this.request("POST", "/sim/state", { state });
  }

  async reports() {
    return (await this.request("GET", "/sim/reports")).reports;
  }

  async stop() {
    if (this.child) await this.child.stop();
  }
}

// orvix-devserve for the dashboard. `file` runs a given copy of the program;
// `sample` has it read the status into the history as the tray does.
class Devserve {
  constructor({ socket, config, data, pick, file, sample } = {}) {
    this.env = { ORVIX_HELPER_SOCK: socket, XDG_CONFIG_HOME: config, XDG_DATA_HOME: data, ORVIX_DEVSERVE_PICK: pick || "" };
    this.file = file || program("orvix-devserve");
    this.args = ["--face", "dashboard", ...(sample ? ["--sample"] : [])];
  }

  async start() {
    this.child = new Child(this.file, this.args, this.env);
    this.url = await this.child.waitFor(/^http:\/\/127\.0\.0\.1:\d+\/$/);
    return this;
  }

  said(re) {
    return this.child.lines.filter((l) => re.test(l));
  }

  async stop() {
    if (this.child) await this.child.stop();
  }
}

// A helper service and the dashboard's server on a fresh socket and settings
// folder; everything is stopped and removed by `stop`.
async function rig({ state = "online", speed = 1, pick, helper = true, config, copyDevserve = false, sample = false } = {}) {
  const dir = tempDir("orvix-pages-");
  const socket = path.join(dir, "helper.sock");
  const sim = new Sim(socket);
  if (helper) await sim.start(state, speed);
  let file;
  if (copyDevserve) {
    file = path.join(dir, "orvix-devserve");
    fs.copyFileSync(program("orvix-devserve"), file);
    fs.chmodSync(file, 0o755);
  }
  const settings = config || path.join(dir, "config");
  let serve;
  try {
    serve = await new Devserve({ socket, config: settings, data: path.join(dir, "data"), pick, file, sample }).start();
  } catch (err) {
    await sim.stop();
    throw err;
  }
  return {
    dir,
    socket,
    sim,
    serve,
    config: settings,
    file,
    async stop() {
      await serve.stop();
      await sim.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { rig, Sim, Devserve, BUILD, program };
