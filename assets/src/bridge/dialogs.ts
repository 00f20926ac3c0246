// The dialog script: the page's alert becomes the shell's native message box and returns at once.
// confirm stays the web view's own synchronous call; the shell answers it with a native modal
// dialog, so the page's code waits for the answer as it would in a browser.
import { type BridgeWindow, callNative } from "./file_bridge";

export function installDialogs(win: BridgeWindow): void {
  if (win.__lumbraDialogs__ === true) return;
  win.__lumbraDialogs__ = true;
  win.alert = (message?: unknown) => {
    void callNative(win, { op: "message", text: message === undefined ? "" : String(message) });
  };
}
