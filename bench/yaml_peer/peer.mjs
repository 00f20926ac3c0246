// Parses and stringifies a .lumbra file with the npm "yaml" package, the way a script-based
// editor would, and prints its speed and peak memory as JSON.
import { readFileSync } from "node:fs";
import { parse, stringify } from "yaml";

const path = process.argv[2];
const text = readFileSync(path, "utf8");
const mb = Buffer.byteLength(text) / 1e6;
// Processor time of the process (both benchmarks count it, so other work on the machine does not
// skew the ratio).
const cpuSeconds = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
};
let t = cpuSeconds();
const value = parse(text);
const read = cpuSeconds() - t;
t = cpuSeconds();
stringify(value, { indent: 2, lineWidth: 0 });
const write = cpuSeconds() - t;
const peakMB = process.resourceUsage().maxRSS / 1024;
console.log(JSON.stringify({ readMBps: mb / read, writeMBps: mb / write, peakMB }));
