// The page's answers to the engine's file requests, against a fake browser window.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { type FileHandleLike, type FilesWindow, PageFiles, toBase64 } from "../../../assets/src/page/files";

const diagramType = { description: "Lumbra diagram", accept: { "application/x-yaml": [".lumbra", ".yaml"] }, writable: true };
const imageType = { description: "Image", accept: { "image/png": [".png"] }, writable: false };

function abort(): DOMException {
  return new DOMException("User cancelled the dialog", "AbortError");
}

/** A handle whose writes land in `contents`; `failWrite` makes the next write fail. */
function fakeHandle(name: string, contents: string[], options: { permission?: string; failWrite?: boolean } = {}) {
  const log: string[] = [];
  const handle: FileHandleLike & { log: string[] } = {
    name,
    log,
    getFile: async () => Object.assign(new Blob(["version: workspace-1.0\n"], { type: "" }), { name }),
    createWritable: async () => {
      let pending = "";
      return {
        write: async (data: string) => {
          if (options.failWrite) throw new Error("The disk is full");
          pending += data;
        },
        close: async () => {
          contents.push(pending);
          log.push("close");
        },
        abort: async () => void log.push("abort"),
      };
    },
    queryPermission: async () => "prompt",
    requestPermission: async () => {
      log.push("asked");
      return options.permission ?? "granted";
    },
  };
  return handle;
}

function fakeWindow(parts: Partial<FilesWindow> = {}): FilesWindow {
  return { confirm: () => false, ...parts };
}

describe("file requests", () => {
  test("Save As keeps the chosen handle and later writes replace the file's content", async () => {
    const contents: string[] = [];
    const options: unknown[] = [];
    const handle = fakeHandle("plan.lumbra", contents);
    const files = new PageFiles(
      fakeWindow({
        showSaveFilePicker: async (o) => {
          options.push(o);
          return handle;
        },
      }),
    );
    const chosen = await files.answer({ requestId: 1, op: "saveTarget", suggestedName: "untitled.lumbra", types: [diagramType] });
    assert.deepEqual(chosen, { handle: "h1", name: "plan.lumbra" });
    assert.deepEqual(options, [
      { suggestedName: "untitled.lumbra", types: [{ description: "Lumbra diagram", accept: diagramType.accept }] },
    ]);
    assert.deepEqual(await files.answer({ requestId: 2, op: "write", handle: "h1", text: "first" }), { ok: true });
    assert.deepEqual(await files.answer({ requestId: 3, op: "write", handle: "h1", text: "second" }), { ok: true });
    assert.deepEqual(contents, ["first", "second"]);
    assert.deepEqual(await files.answer({ requestId: 4, op: "write", handle: "h9", text: "x" }), {
      error: "This page no longer holds that file.",
    });
  });

  test("a failed write aborts the writable, so the old content stays", async () => {
    const contents: string[] = [];
    const handle = fakeHandle("plan.lumbra", contents, { failWrite: true });
    const files = new PageFiles(fakeWindow({ showSaveFilePicker: async () => handle }));
    await files.answer({ requestId: 1, op: "saveTarget", suggestedName: "a.lumbra", types: [] });
    assert.deepEqual(await files.answer({ requestId: 2, op: "write", handle: "h1", text: "new" }), { error: "The disk is full" });
    assert.deepEqual(handle.log, ["abort"]);
    assert.deepEqual(contents, []);
  });

  test("cancelled pickers are a silent cancel; without a save picker the engine downloads", async () => {
    const files = new PageFiles(
      fakeWindow({
        showSaveFilePicker: async () => {
          throw abort();
        },
        showOpenFilePicker: async () => {
          throw abort();
        },
      }),
    );
    assert.deepEqual(await files.answer({ requestId: 1, op: "saveTarget", suggestedName: "a.lumbra", types: [] }), { cancelled: true });
    assert.deepEqual(await files.answer({ requestId: 2, op: "openFile", types: [] }), { cancelled: true });
    const downloads: [string, Blob][] = [];
    const bare = new PageFiles(fakeWindow({ download: (name, blob) => void downloads.push([name, blob]) }));
    assert.deepEqual(await bare.answer({ requestId: 3, op: "saveTarget", suggestedName: "a.lumbra", types: [] }), { noPicker: true });
    assert.deepEqual(
      await bare.answer({ requestId: 4, op: "download", name: "a.lumbra", mimeType: "application/x-yaml", text: "version: x" }),
      { outcome: "downloaded" },
    );
    assert.equal(downloads[0][0], "a.lumbra");
    assert.equal(downloads[0][1].type, "application/x-yaml");
    assert.equal(await downloads[0][1].text(), "version: x");
  });

  test("the desktop bridge's blob save answers saved or cancelled", async () => {
    const answers = [true, false];
    const files = new PageFiles(fakeWindow({ __lumbraSaveBlob: async () => answers.shift() ?? false }));
    const request = { requestId: 1, op: "download", name: "a.lumbra", mimeType: "application/x-yaml", text: "t" };
    assert.deepEqual(await files.answer(request), { outcome: "saved" });
    assert.deepEqual(await files.answer(request), { outcome: "cancelled" });
  });

  test("an opened diagram is kept writable after asking; an opened image is not", async () => {
    const contents: string[] = [];
    const picked: FileHandleLike[] = [fakeHandle("plan.LUMBRA", contents), fakeHandle("shot.png", contents)];
    const denied = fakeHandle("other.yaml", contents, { permission: "denied" });
    picked.push(denied);
    const files = new PageFiles(fakeWindow({ showOpenFilePicker: async () => [picked.shift()!] }));
    const types = [diagramType, imageType];
    const diagram = await files.answer({ requestId: 1, op: "openFile", types, maxBytes: 1000 });
    assert.deepEqual(diagram, { name: "plan.LUMBRA", type: "", bytes: toBase64(new TextEncoder().encode("version: workspace-1.0\n")), handle: "h1" });
    const image = await files.answer({ requestId: 2, op: "openFile", types, maxBytes: 1000 });
    assert.equal(image.handle, undefined);
    assert.equal(image.name, "shot.png");
    const refused = await files.answer({ requestId: 3, op: "openFile", types, maxBytes: 1000 });
    assert.equal(refused.handle, undefined, "no write access: the next save asks where");
    assert.deepEqual(denied.log, ["asked"]);
    assert.equal(files.handleCount, 1);
  });

  test("files over the size limit are refused before they are read; a file input stands in for the picker", async () => {
    const big = Object.assign(new Blob([new Uint8Array(2048)]), { name: "big.lumbra" });
    const files = new PageFiles(fakeWindow({ pickWithInput: async (accept) => (accept === ".lumbra,.yaml" ? big : null) }));
    assert.deepEqual(await files.answer({ requestId: 1, op: "openFile", types: [diagramType], maxBytes: 1024 }), {
      error: "big.lumbra is larger than 0 MB, the largest file that can be opened here.",
    });
    const ok = await files.answer({ requestId: 2, op: "openFile", types: [diagramType], maxBytes: 4096 });
    assert.equal(ok.name, "big.lumbra");
    assert.equal((ok.bytes as string).length, Math.ceil(2048 / 3) * 4);
    assert.equal(ok.handle, undefined);
    const cancelled = new PageFiles(fakeWindow({ pickWithInput: async () => null }));
    assert.deepEqual(await cancelled.answer({ requestId: 3, op: "openFile", types: [imageType] }), { cancelled: true });
  });

  test("confirm answers OK or Cancel; unknown requests are errors", async () => {
    const questions: string[] = [];
    const files = new PageFiles(fakeWindow({ confirm: (text) => (questions.push(text), true) }));
    assert.deepEqual(await files.answer({ requestId: 1, op: "confirm", text: "Discard unsaved changes in all tabs?" }), { ok: true });
    assert.deepEqual(questions, ["Discard unsaved changes in all tabs?"]);
    assert.deepEqual(await files.answer({ requestId: 2, op: "format-disk" }), { error: 'Unknown request "format-disk".' });
  });

  test("Base64 of large byte arrays matches node's", () => {
    const bytes = new Uint8Array(100_003).map((_, i) => (i * 7919) % 256);
    assert.equal(toBase64(bytes), Buffer.from(bytes).toString("base64"));
  });
});
