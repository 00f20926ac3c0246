// The tool bar: one button per tool key of the engine's tool table, the active one highlighted,
// and the tool lock as a pin.
import { engineState } from "../engine";
import { Icon } from "../icons";
import type { Engine } from "../engine";

export function Toolbar({ engine }: { engine: Engine }) {
  const state = engineState.value;
  const tools = state.tools ?? [];
  return (
    <div class="toolbar floating" role="toolbar" aria-label="Tools">
      {tools.map((tool) => {
        const active = tool.key === state.activeTool;
        return (
          <button
            key={tool.key}
            type="button"
            class={`tool${active ? " active" : ""}`}
            aria-label={tool.label}
            aria-pressed={active}
            title={`${tool.label} \u2014 ${tool.key.toUpperCase()}`}
            data-tool={tool.tool}
            onClick={() => void engine.action("setActiveTool", { key: tool.key })}
          >
            <Icon name={tool.icon} />
            <span class="tool-key">{tool.key.toUpperCase()}</span>
          </button>
        );
      })}
      <span class="toolbar-divider" />
      <button
        type="button"
        class={`tool${state.toolLock ? " active" : ""}`}
        aria-label="Tool lock"
        aria-pressed={state.toolLock ?? false}
        title="Keep the drawing tool after a shape is drawn \u2014 Q"
        onClick={() => void engine.action("toggleLock")}
      >
        <Icon name="pin" />
      </button>
    </div>
  );
}
