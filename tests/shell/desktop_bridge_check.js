// Injected into the desktop page by the smoke test (through the test driver): once the engine is
// ready, drives the real native file requests and channel, and records the outcome in
// lumbraTestOut/result.txt (one "ok …" or "FAIL …" line per check).
(() => {
  const address = "lumbra://app/.native/file";
  const enc = encodeURIComponent;
  const checks = [];
  const check = (name, ok, detail = "") =>
    checks.push(`${ok ? "ok" : "FAIL"} ${name}${detail ? ": " + JSON.stringify(detail) : ""}`);
  const file = async (op, path, body, extraHeaders = {}) => {
    const headers = { ...extraHeaders };
    if (op) headers["Lumbra-Op"] = op;
    if (path !== undefined) headers["Lumbra-Path"] = path;
    const response = await fetch(address, { method: "POST", headers, body });
    return { status: response.status, bytes: new Uint8Array(await response.arrayBuffer()) };
  };
  const decode = (bytes) => new TextDecoder().decode(bytes);

  async function run() {
    const dir = lumbraTestOut;
    const text = "caf\u00e9 \u2026 line\n";
    let answer = await file("write_text_file", enc(`${dir}/a b%.txt`), text);
    check("text write", answer.status === 200, String(answer.status));
    const backing = new Uint8Array([9, 0, 1, 2, 255, 9]);
    answer = await file("write_file", enc(`${dir}/bytes.bin`), backing.subarray(1, 5));
    check("byte write", answer.status === 200, String(answer.status));
    answer = await file("read_file", enc(`${dir}/bytes.bin`));
    check("read returns what was written", Array.from(answer.bytes).join(",") === "0,1,2,255", Array.from(answer.bytes).join(","));
    answer = await file("read_file", enc(`${dir}/a b%.txt`));
    check("text round trip", decode(answer.bytes) === text, decode(answer.bytes));

    const refused = async (name, request, status, pattern) => {
      const got = await request;
      check(name, got.status === status && pattern.test(decode(got.bytes)), `${got.status} ${decode(got.bytes)}`);
    };
    await refused("path and content in one body is not a write",
      file("write_file", undefined, JSON.stringify({ path: `${dir}/x`, data: [1] })), 400, /no path/);
    await refused("no operation", file(undefined, enc(`${dir}/x`), "x"), 400, /no operation/);
    await refused("unknown operation", file("format_disk", enc(`${dir}/x`)), 400, /Unknown file operation/);
    await refused("bad path encoding", file("write_file", "%zz", "x"), 400, /not correctly encoded/);
    await refused("missing folder", file("write_text_file", enc(`${dir}/none/x.txt`), "x"), 500, /No such file/);
    await refused("read of a missing file", file("read_file", enc(`${dir}/missing`)), 500, /No such file/);
    const get = await fetch(address);
    check("GET is refused", get.status === 405, String(get.status));

    await file("write_text_file", enc(`${dir}/twice.svg`), "<svg>a longer first content</svg>");
    await file("write_text_file", enc(`${dir}/twice.svg`), "<svg/>");
    const twice = decode((await file("read_file", enc(`${dir}/twice.svg`))).bytes);
    check("a second write replaces the first", twice === "<svg/>", twice);
    check("bridge installed", window.__lumbraDesktopFiles__ === true && typeof window.showSaveFilePicker === "function");
    check("engine ready", document.body.dataset.ready === "true");
    // The page's content security policy is in force: no inline scripts, no outside connections.
    const violations = [];
    document.addEventListener("securitypolicyviolation", (event) => violations.push(event.violatedDirective));
    const inline = document.createElement("script");
    inline.textContent = "window.__lumbraInlineRan = true;";
    document.head.appendChild(inline);
    const outside = await fetch("http://127.0.0.1:9/data").then(() => "fetched", () => "refused");
    await new Promise((r) => setTimeout(r, 100));
    check("inline script is refused", window.__lumbraInlineRan !== true);
    check("outside connection is refused", outside === "refused" && violations.some((v) => v.startsWith("connect-src")), violations.join(" "));

    // The view never leaves the page and opens no windows (the address is never fetched).
    location.href = "http://127.0.0.1:9/elsewhere";
    const opened = window.open("http://127.0.0.1:9/popup");
    await new Promise((r) => setTimeout(r, 500));
    check("navigation away is refused", location.href === "lumbra://app/index.html", location.href);
    check("new windows are refused", opened === null, String(opened));
    const message = await window.webkit.messageHandlers.lumbraNative.postMessage({ op: "no_such_op" }).then(
      () => "answered",
      (error) => String(error && error.message),
    );
    check("unknown native operation", /Unknown native operation/.test(message), message);

    // The confirmations: the smoke test answers the first with Return (OK) and the second with
    // Escape (Cancel) once it has taken its screenshot and written "go".
    while ((await file("read_file", enc(`${dir}/go`))).status !== 200) await new Promise((r) => setTimeout(r, 100));
    // The bridge's pickers with the native dialogs: the smoke test types a path into the save
    // dialog, then into the open dialog, then cancels a second save dialog.
    try {
      const handle = await showSaveFilePicker({
        suggestedName: "picked.lumbra",
        types: [{ description: "Workspace", accept: { "application/x-yaml": [".lumbra"] } }],
      });
      const writer = await handle.createWritable();
      await writer.write("tabs: []\n");
      await writer.write(new Blob(["tabs:\n  - name: \u00e9\n"]));
      await writer.close();
      check("save picker gives a handle", handle.kind === "file" && handle.name === "picked.lumbra", handle.__path);
      const [opened, ...more] = await showOpenFilePicker({ types: [{ accept: { "application/x-yaml": [".lumbra"] } }] });
      check("open picker gives one handle", more.length === 0 && opened.__path === handle.__path, opened.__path);
      const read = await (await opened.getFile()).text();
      check("written through the handle, read back", read === "tabs:\n  - name: \u00e9\n", read);
      const cancelled = await showSaveFilePicker({ suggestedName: "x.svg" }).then(
        () => "chosen",
        (error) => `${error.name}: ${error.message}`,
      );
      check("cancelled save picker", cancelled === "AbortError: User cancelled the save dialog", cancelled);

      // A download link goes to the save dialog and a native write instead of the web view.
      const svg = '<svg xmlns="http://www.w3.org/2000/svg"/>';
      const link = document.createElement("a");
      link.download = "drawing.svg";
      link.href = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
      link.click();
      let saved = null;
      for (let i = 0; i < 300 && saved === null; i++) {
        const got = await file("read_file", enc(`${dir}/drawing.svg`));
        if (got.status === 200) saved = decode(got.bytes);
        else await new Promise((r) => setTimeout(r, 100));
      }
      check("download link saved through the dialog", saved === svg, String(saved));
    } catch (error) {
      check("pickers", false, String(error && error.message));
    }

    const steps = [];
    steps.push("before");
    const first = confirm("Replace the drawing?");
    steps.push(`first ${first}`);
    const second = confirm("Discard unsaved changes in all tabs?");
    steps.push(`second ${second}`);
    check("confirm answers in order, before the next statement", steps.join(",") === "before,first true,second false", steps.join(","));
    // alert is the native message box and does not wait: the smoke test closes it afterwards.
    const shown = alert("Export finished.");
    check("alert returns at once", shown === undefined);
  }

  const finish = () => file("write_text_file", enc(`${lumbraTestOut}/result.txt`), checks.join("\n") + "\n");
  const start = () =>
    run()
      .catch((error) => check("run", false, String(error && error.message)))
      .then(finish);
  const wait = () => (document.body && document.body.dataset.ready === "true" ? start() : setTimeout(wait, 50));
  wait();
})();
