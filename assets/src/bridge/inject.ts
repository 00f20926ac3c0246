// Entry of the script the desktop shell injects into every page load, before the page's scripts.
import { installDialogs } from "./dialogs";
import { type BridgeWindow, installFileBridge } from "./file_bridge";

const win = window as unknown as BridgeWindow;
installDialogs(win);
installFileBridge(win);
