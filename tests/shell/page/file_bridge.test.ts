// The file bridge against a fake window and a scripted shell.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { installDialogs } from "../../../assets/src/bridge/dialogs";
import {
  type BridgeWindow,
  type NativeFileRequest,
  type NativeRequest,
  bridgeUnavailableMessage,
  installFileBridge,
  nativeFileAddress,
  toDialogFilters,
} from "../../../assets/src/bridge/file_bridge";

type AnyRequest = NativeRequest | NativeFileRequest;
type Answer = (message: AnyRequest) => unknown;

class FakeAnchor {
  download = "";
  href = "";
  nativeClicks = 0;
  click(): void {
    this.nativeClicks++;
  }
}

function fakeWindow(answer: Answer = () => null) {
  const calls: AnyRequest[] = [];
  const events: CustomEvent[] = [];
  const alerts: string[] = [];
  const fetched: string[] = [];
  const revoked: string[] = [];
  let created = 0;
  let urlCounter = 0;
  const Anchor = class extends FakeAnchor {};
  const win = {
    webkit: {
      messageHandlers: {
        lumbraNative: {
          postMessage: async (message: NativeRequest) => {
            calls.push(message);
            return answer(message);
          },
        },
      },
    },
    URL: {
      createObjectURL: (_obj: unknown) => {
        created++;
        return `blob:lumbra://app/${++urlCounter}`;
      },
      revokeObjectURL: (url: string) => void revoked.push(url),
    },
    Blob,
    File,
    DOMException,
    CustomEvent,
    HTMLAnchorElement: Anchor,
    fetch: async (url: string, init?: { headers: Record<string, string>; body?: unknown }) => {
      if (url === nativeFileAddress) {
        // The shell's file requests: one op and one percent-encoded path in headers, raw body.
        const message = { op: init!.headers["Lumbra-Op"], path: init!.headers["Lumbra-Path"] } as AnyRequest;
        if (init!.body !== undefined) (message as { body: unknown }).body = init!.body;
        calls.push(message);
        try {
          const result = await answer(message);
          return { ok: true, text: async () => "", arrayBuffer: async () => result ?? new ArrayBuffer(0) };
        } catch (error) {
          return { ok: false, text: async () => (error as Error).message, arrayBuffer: async () => new ArrayBuffer(0) };
        }
      }
      fetched.push(url);
      return { blob: async () => new Blob(["fetched"], { type: "image/png" }) };
    },
    dispatchEvent: (event: Event) => {
      events.push(event as CustomEvent);
      return true;
    },
    alert: (message?: unknown) => void alerts.push(String(message)),
  } as unknown as BridgeWindow & Record<string, any>;
  return { win, calls, events, alerts, fetched, revoked, Anchor, createdCount: () => created };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const text = (bytes: unknown) => new TextDecoder().decode(bytes as Uint8Array);

describe("dialog filters", () => {
  test("picker types become filters", () => {
    const cases: [unknown, unknown][] = [
      [undefined, []],
      ["png", []],
      [{ accept: {} }, []],
      [[{ accept: { "application/x-yaml": [".lumbra", ".yaml"] } }], [{ name: "File", extensions: ["lumbra", "yaml"] }]],
      [[{ description: "Images", accept: { "image/png": ".png", "image/jpeg": [".jpg", "jpeg"] } }],
        [{ name: "Images", extensions: ["png", "jpg", "jpeg"] }]],
      [[{ description: "Odd", accept: { "x/y": ["..x", "", "."] } }], [{ name: "Odd", extensions: [".x", ""] }]],
      [[{ description: "No accept" }, {}], [{ name: "No accept", extensions: [] }, { name: "File", extensions: [] }]],
    ];
    for (const [types, filters] of cases) assert.deepEqual(toDialogFilters(types), filters, JSON.stringify(types));
  });

  test("showSaveFilePicker passes the suggested name and the converted filters", async () => {
    const { win, calls } = fakeWindow(() => "/home/u/diagram.lumbra");
    installFileBridge(win);
    const handle = await win.showSaveFilePicker({
      suggestedName: "diagram.lumbra",
      types: [{ accept: { "application/x-yaml": [".lumbra", ".yaml"] } }],
    });
    assert.deepEqual(calls[0], {
      op: "save_dialog",
      defaultPath: "diagram.lumbra",
      filters: [{ name: "File", extensions: ["lumbra", "yaml"] }],
    });
    assert.equal(handle.kind, "file");
    assert.equal(handle.name, "diagram.lumbra");
    assert.equal(handle.__path, "/home/u/diagram.lumbra");
  });
});

describe("file handles", () => {
  test("names come from the last / or \\", async () => {
    for (const [path, name] of [
      ["C:\\dir\\a.lumbra", "a.lumbra"],
      ["/Users/x/a.lumbra", "a.lumbra"],
      ["C:\\dir/mixed\\b.yaml", "b.yaml"],
      ["plain.yml", "plain.yml"],
    ]) {
      const { win } = fakeWindow(() => path);
      installFileBridge(win);
      assert.equal((await win.showSaveFilePicker({})).name, name);
    }
  });

  test("showOpenFilePicker always returns a list; multiple defaults to false", async () => {
    const answers: unknown[] = ["/a/one.lumbra", ["/a/one.lumbra", "/b/two.yaml"]];
    const { win, calls } = fakeWindow(() => answers.shift());
    installFileBridge(win);
    const single = await win.showOpenFilePicker();
    assert.deepEqual(
      single.map((h: { name: string }) => h.name),
      ["one.lumbra"],
    );
    assert.deepEqual(calls[0], { op: "open_dialog", multiple: false, filters: [], directory: false });
    const many = await win.showOpenFilePicker({ multiple: 1, types: [{ description: "Workspace", accept: { "a/b": ".lumbra" } }] });
    assert.deepEqual(
      many.map((h: { __path: string }) => h.__path),
      ["/a/one.lumbra", "/b/two.yaml"],
    );
    assert.equal((calls[1] as { multiple: boolean }).multiple, true);
  });

  test("getFile turns every read answer into the file's bytes", async () => {
    const bytes = [0x4c, 0x75, 0x00, 0xff];
    const backing = new Uint8Array([9, ...bytes, 9]);
    const answers: unknown[] = [
      new Uint8Array(bytes).buffer,
      new Uint8Array(bytes),
      new DataView(backing.buffer, 1, 4),
      bytes,
    ];
    for (const answer of answers) {
      const { win } = fakeWindow((m) => (m.op === "open_dialog" ? "C:\\d\\a.png" : answer));
      installFileBridge(win);
      const [handle] = await win.showOpenFilePicker();
      const file = await handle.getFile();
      assert.equal(file.name, "a.png");
      assert.equal(file.type, "");
      assert.deepEqual([...new Uint8Array(await file.arrayBuffer())], bytes);
    }
  });
});

describe("writer dispatch", () => {
  async function writeAll(values: unknown[]) {
    const { win, calls } = fakeWindow((m) => (m.op === "save_dialog" ? "/tmp/out dir/a.bin" : null));
    installFileBridge(win);
    const handle = await win.showSaveFilePicker({ suggestedName: "a.bin" });
    const writer = await handle.createWritable();
    for (const value of values) await writer.write(value);
    await writer.close();
    await writer.abort();
    return calls.slice(1);
  }

  test("each kind of data goes to the matching write", async () => {
    const backing = new Uint8Array([1, 2, 3, 4, 5, 6]);
    const calls = await writeAll([
      "hello",
      new Blob([new Uint8Array([7, 8])]),
      new Uint8Array([1, 2]).buffer,
      backing.subarray(2, 5),
      new DataView(backing.buffer, 1, 2),
      { type: "write", data: "from field" },
      42,
    ]);
    const path = "%2Ftmp%2Fout%20dir%2Fa.bin";
    assert.deepEqual(
      calls.map((c) => [c.op, (c as { path: string }).path]),
      Array(7)
        .fill(0)
        .map((_, i) => [[0, 5, 6].includes(i) ? "write_text_file" : "write_file", path]),
    );
    const bodies = calls.map((c) => (c as { body: unknown }).body);
    assert.equal(bodies[0], "hello");
    assert.deepEqual([...(bodies[1] as Uint8Array)], [7, 8]);
    assert.deepEqual([...(bodies[2] as Uint8Array)], [1, 2]);
    assert.deepEqual([...(bodies[3] as Uint8Array)], [3, 4, 5]);
    assert.equal((bodies[3] as Uint8Array).byteLength, (bodies[3] as Uint8Array).buffer.byteLength);
    assert.deepEqual([...(bodies[4] as Uint8Array)], [2, 3]);
    assert.equal(bodies[5], "from field");
    assert.equal(bodies[6], "42");
  });

  test("a second write is a whole new write of its own", async () => {
    const calls = await writeAll(["first", "second"]);
    assert.deepEqual(
      calls.map((c) => (c as { body: string }).body),
      ["first", "second"],
    );
  });
});

describe("__lumbraSaveBlob", () => {
  const cases: { name: string; type: string; filters: unknown; op: string }[] = [
    { name: "report.final.PNG", type: "image/png", filters: [{ name: "PNG", extensions: ["PNG"] }], op: "write_file" },
    { name: "drawing.svg", type: "image/svg+xml", filters: [{ name: "SVG", extensions: ["svg"] }], op: "write_text_file" },
    { name: "README", type: "", filters: [], op: "write_file" },
    { name: "trailing.", type: "text/plain;charset=utf-8", filters: [], op: "write_text_file" },
    { name: "data.json", type: "application/json", filters: [{ name: "JSON", extensions: ["json"] }], op: "write_text_file" },
    { name: "a.yaml", type: "application/x-yaml", filters: [{ name: "YAML", extensions: ["yaml"] }], op: "write_text_file" },
    { name: "b.yml", type: "application/yaml", filters: [{ name: "YML", extensions: ["yml"] }], op: "write_text_file" },
    { name: "c.bin", type: "application/octet-stream", filters: [{ name: "BIN", extensions: ["bin"] }], op: "write_file" },
  ];
  for (const c of cases) {
    test(`${c.name} (${c.type || "no type"})`, async () => {
      const { win, calls } = fakeWindow((m) => (m.op === "save_dialog" ? `/out/${c.name}` : null));
      installFileBridge(win);
      const content = "caf\u00e9 \u2026";
      assert.equal(await win.__lumbraSaveBlob(c.name, new Blob([content], { type: c.type })), true);
      assert.deepEqual(calls[0], { op: "save_dialog", defaultPath: c.name, filters: c.filters });
      assert.equal(calls[1].op, c.op);
      assert.equal((calls[1] as { path: string }).path, encodeURIComponent(`/out/${c.name}`));
      const body = (calls[1] as { body: unknown }).body;
      assert.equal(c.op === "write_text_file" ? body : text(body), content);
    });
  }

  test("cancel returns false and writes nothing", async () => {
    const { win, calls } = fakeWindow(() => null);
    installFileBridge(win);
    assert.equal(await win.__lumbraSaveBlob("a.png", new Blob(["x"])), false);
    assert.equal(calls.length, 1);
  });

  test("true only after the write finished; a failed write fails the call", async () => {
    let finishWrite: (v: unknown) => void = () => {};
    const { win } = fakeWindow((m) =>
      m.op === "save_dialog" ? "/out/a.png" : new Promise((resolve) => (finishWrite = resolve)),
    );
    installFileBridge(win);
    let done = false;
    const saving = win.__lumbraSaveBlob("a.png", new Blob(["x"])).then((v: boolean) => (done = v));
    await settle();
    assert.equal(done, false);
    finishWrite(null);
    await saving;
    assert.equal(done, true);

    const failing = fakeWindow((m) => {
      if (m.op === "save_dialog") return "/out/a.png";
      throw new Error("Permission denied");
    });
    installFileBridge(failing.win);
    await assert.rejects(failing.win.__lumbraSaveBlob("a.png", new Blob(["x"])), /Permission denied/);
  });
});

describe("object URLs and download links", () => {
  test("blobs are tracked until revoked; other objects are not", async () => {
    const { win, calls, fetched, revoked, Anchor } = fakeWindow((m) => (m.op === "save_dialog" ? "/out/x.png" : null));
    installFileBridge(win);
    const blob = new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" });
    const url = win.URL.createObjectURL(blob);
    const notBlob = win.URL.createObjectURL({ not: "a blob" });

    const link = new Anchor();
    link.download = "x.png";
    link.href = url;
    link.click();
    await settle();
    await settle();
    assert.equal(link.nativeClicks, 0);
    assert.deepEqual(fetched, []);
    assert.deepEqual([...((calls[1] as { body: Uint8Array }).body)], [1, 2, 3]);

    link.href = notBlob;
    link.click();
    await settle();
    await settle();
    assert.deepEqual(fetched, [notBlob]);

    win.URL.revokeObjectURL(url);
    assert.deepEqual(revoked, [url]);
    link.href = url;
    link.click();
    await settle();
    await settle();
    assert.deepEqual(fetched, [notBlob, url]);
  });

  test("links without a download name or target click as usual", () => {
    const { win, calls, Anchor } = fakeWindow();
    installFileBridge(win);
    const plain = new Anchor();
    plain.href = "https://example.org/";
    plain.click();
    const noTarget = new Anchor();
    noTarget.download = "a.png";
    noTarget.click();
    assert.equal(plain.nativeClicks + noTarget.nativeClicks, 2);
    assert.equal(calls.length, 0);
  });

  test("a failed download raises lumbra:export-error and alerts", async () => {
    const failures: [unknown, string][] = [
      [new Error("Disk full"), "Could not export report.pdf: Disk full"],
      ["plain text failure", "Could not export report.pdf: plain text failure"],
    ];
    for (const [failure, message] of failures) {
      const { win, events, alerts, Anchor } = fakeWindow(() => {
        throw failure;
      });
      installFileBridge(win);
      const link = new Anchor();
      link.download = "report.pdf";
      link.href = win.URL.createObjectURL(new Blob(["%PDF"], { type: "application/pdf" }));
      assert.doesNotThrow(() => link.click());
      for (let i = 0; i < 5; i++) await settle();
      assert.equal(events.length, 1);
      assert.equal(events[0].type, "lumbra:export-error");
      assert.deepEqual(events[0].detail, { filename: "report.pdf", message });
      assert.deepEqual(alerts, [message]);
    }
  });
});

describe("installation and failures", () => {
  test("a second installation installs nothing", () => {
    const { win, createdCount } = fakeWindow();
    assert.equal(installFileBridge(win), true);
    const picker = win.showSaveFilePicker;
    const create = win.URL.createObjectURL;
    assert.equal(installFileBridge(win), false);
    assert.equal(win.showSaveFilePicker, picker);
    assert.equal(win.URL.createObjectURL, create);
    win.URL.createObjectURL(new Blob(["x"]));
    assert.equal(createdCount(), 1);
    assert.equal(win.__lumbraDesktopFiles__, true);
  });

  test("cancelled pickers fail with AbortError", async () => {
    const { win } = fakeWindow(() => null);
    installFileBridge(win);
    await assert.rejects(win.showSaveFilePicker({}), { name: "AbortError", message: "User cancelled the save dialog" });
    await assert.rejects(win.showOpenFilePicker({}), { name: "AbortError", message: "User cancelled the open dialog" });
  });

  test("a missing channel fails every call with the bridge-unavailable error, looked up per call", async () => {
    const { win, calls } = fakeWindow(() => "/x/a.lumbra");
    installFileBridge(win);
    const writer = await (await win.showSaveFilePicker({})).createWritable();
    const handlers = win.webkit!.messageHandlers!;
    const native = handlers.lumbraNative;
    delete handlers.lumbraNative;
    const unavailable = { message: bridgeUnavailableMessage };
    await assert.rejects(writer.write("text"), unavailable);
    assert.equal(calls.length, 1, "no file request without the channel");
    await assert.rejects(win.showSaveFilePicker({}), unavailable);
    await assert.rejects(win.showOpenFilePicker({}), unavailable);
    await assert.rejects(win.__lumbraSaveBlob("a.png", new Blob(["x"])), unavailable);
    delete win.webkit;
    await assert.rejects(win.showSaveFilePicker({}), unavailable);
    win.webkit = { messageHandlers: { lumbraNative: native } };
    assert.equal((await win.showSaveFilePicker({})).name, "a.lumbra");
  });

  test("a throwing send fails the call with that error", async () => {
    const { win } = fakeWindow();
    win.webkit!.messageHandlers!.lumbraNative = {
      postMessage: () => {
        throw new TypeError("cannot serialise");
      },
    };
    installFileBridge(win);
    await assert.rejects(win.showSaveFilePicker({}), { name: "TypeError", message: "cannot serialise" });
  });

  test("failed calls never reach the unhandled-rejection report", async () => {
    const unhandled: unknown[] = [];
    const listener = (reason: unknown) => unhandled.push(reason);
    process.on("unhandledRejection", listener);
    try {
      const { win } = fakeWindow(() => null);
      delete win.webkit;
      installFileBridge(win);
      const pending = [win.showSaveFilePicker({}), win.showOpenFilePicker({}), win.__lumbraSaveBlob("a", new Blob([]))];
      for (let i = 0; i < 5; i++) await settle();
      assert.deepEqual(unhandled, []);
      for (const p of pending) await assert.rejects(p);
    } finally {
      process.off("unhandledRejection", listener);
    }
  });
});

describe("dialog script", () => {
  test("alert goes to the native message box without waiting", async () => {
    let answer: (v: unknown) => void = () => {};
    const { win, calls } = fakeWindow(() => new Promise((resolve) => (answer = resolve)));
    installDialogs(win);
    assert.equal(win.alert("Saved."), undefined);
    await settle();
    assert.deepEqual(calls, [{ op: "message", text: "Saved." }]);
    answer(null);
  });
});
