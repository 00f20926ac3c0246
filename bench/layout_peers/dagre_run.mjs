// Lays out one graph with @dagrejs/dagre and writes the node centres.
// Usage: node dagre_run.mjs IN.txt OUT.txt
// IN: "graph RANKDIR NODESEP RANKSEP EDGESEP MARGINX MARGINY", then "node W H PARENT" (PARENT -1
// for none) and "edge FROM TO" lines. OUT: the processor time of the layout call in milliseconds,
// then "X Y" for every node in input order.
import dagre from '@dagrejs/dagre';
import { readFileSync, writeFileSync } from 'node:fs';

const [input, output] = process.argv.slice(2);
const g = new dagre.graphlib.Graph({ multigraph: true, compound: true });
g.setDefaultEdgeLabel(() => ({}));
let nodes = 0;
let edges = 0;
for (const line of readFileSync(input, 'utf8').split('\n')) {
  const f = line.trim().split(/\s+/);
  if (f[0] === 'graph') {
    const [rankdir, nodesep, ranksep, edgesep, marginx, marginy] = [f[1], ...f.slice(2).map(Number)];
    g.setGraph({ rankdir, nodesep, ranksep, edgesep, marginx, marginy, ranker: 'network-simplex', acyclicer: 'greedy' });
  } else if (f[0] === 'node') {
    const id = String(nodes++);
    g.setNode(id, { width: Number(f[1]), height: Number(f[2]) });
    if (f[3] !== '-1') g.setParent(id, f[3]);
  } else if (f[0] === 'edge') {
    g.setEdge(f[1], f[2], { weight: 1, minlen: 1 }, 'e' + edges++);
  }
}
const start = process.cpuUsage();
dagre.layout(g);
const used = process.cpuUsage(start);
const out = [String((used.user + used.system) / 1000)];
for (let i = 0; i < nodes; i++) {
  const n = g.node(String(i));
  out.push(`${n.x} ${n.y}`);
}
writeFileSync(output, out.join('\n') + '\n');
