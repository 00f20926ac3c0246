// The page's engine client over a scripted transport.
import assert from "node:assert/strict";
import { test } from "node:test";
import { EngineClient, EngineError } from "../../../assets/src/page/engine_client";
import type { Transport } from "../../../assets/src/page/transport";

function scriptedTransport() {
  const sent: string[] = [];
  let deliver: (text: string) => void = () => {};
  const transport: Transport = {
    door: "serve",
    open: async () => {},
    send: (text) => void sent.push(text),
    onMessage: (listener) => void (deliver = listener),
    onClose: () => {},
  };
  return { transport, sent, push: (message: unknown) => deliver(JSON.stringify(message)) };
}

test("requests resolve with the answer carrying their id; pushes go to type handlers", async () => {
  const { transport, sent, push } = scriptedTransport();
  const client = new EngineClient(transport);
  const canvas: unknown[] = [];
  client.on("canvas", (m) => canvas.push(m.payload));
  const hello = client.request("hello", { protocol: 1 });
  const ping = client.request("ping", { n: 1 });
  assert.deepEqual(
    sent.map((s) => JSON.parse(s)),
    [
      { type: "hello", id: 1, payload: { protocol: 1 } },
      { type: "ping", id: 2, payload: { n: 1 } },
    ],
  );
  push({ type: "pong", id: 2, payload: { n: 1 } });
  push({ type: "state", id: 1, payload: { status: "ready" } });
  push({ type: "canvas", payload: { upsert: [] } });
  push("not a message");
  assert.deepEqual((await ping).payload, { n: 1 });
  assert.deepEqual((await hello).payload, { status: "ready" });
  assert.deepEqual(canvas, [{ upsert: [] }]);
});

test("an error answer rejects its request", async () => {
  const { transport, push } = scriptedTransport();
  const client = new EngineClient(transport);
  const call = client.request("paint");
  push({ type: "error", id: 1, payload: { message: 'Unknown message type "paint".' } });
  await assert.rejects(call, (error: Error) => error instanceof EngineError && error.message === 'Unknown message type "paint".');
});
