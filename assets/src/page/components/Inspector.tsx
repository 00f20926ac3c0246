// The inspector: a floating panel at the right that shows the selection and changes it. The engine
// computes what it shows (values, mixed values, which sections apply); each change is one engine
// action, so a change to the whole selection is one undo step.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { showNotice } from "../engine";
import type { Engine } from "../engine";
import { Icon } from "../icons";
import type { InspectorField, InspectorModel } from "../protocol";

type Scalar = string | number | boolean | null;

const sectionTitles: Record<string, string> = {
  text: "Text",
  style: "Style",
  "text-style": "Text style",
  connector: "Connector",
  arrange: "Arrange",
};

const optionLabels: Record<string, string> = {
  solid: "Solid",
  dashed: "Dashed",
  dotted: "Dotted",
  "var(--font-body)": "Sans (Manrope)",
  "var(--font-sketch)": "Handwritten",
  "var(--font-mono)": "Monospace",
  straight: "Straight",
  curved: "Curved",
  orthogonal: "Orthogonal",
  none: "None",
  arrow: "Arrow",
  triangle: "Triangle",
  dot: "Dot",
  circle: "Circle",
  diamond: "Diamond",
  "hollow-triangle": "Hollow triangle",
  "hollow-diamond": "Hollow diamond",
  slash: "Slash",
  blueprint: "Blueprint",
  notes: "Notes",
};

const isMixed = (f: InspectorField | undefined) => f !== undefined && "mixed" in f;
const valueOf = (f: InspectorField | undefined): Scalar => (f && "value" in f ? f.value : null);

function report(error: unknown): void {
  showNotice({ text: (error as Error).message ?? String(error), tone: "warning", lifetime: 6000 });
}

/** A six-digit hex colour for the picker, or null when the value is another kind of colour. */
function pickerColour(value: Scalar): string | null {
  if (typeof value !== "string") return null;
  if (/^#[0-9a-f]{6}$/i.test(value)) return value.toLowerCase();
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(value);
  return short ? `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`.toLowerCase() : null;
}

/** A text input that keeps what is typed until it is committed (Enter or leaving the field). */
function Draft(props: {
  label: string;
  value: Scalar;
  mixed: boolean;
  type?: "text" | "number";
  min?: number;
  max?: number;
  step?: number;
  multiline?: boolean;
  onCommit: (text: string) => void;
}) {
  const shown = props.mixed || props.value === null ? "" : String(props.value);
  const [draft, setDraft] = useState(shown);
  useEffect(() => setDraft(shown), [shown, props.mixed]);
  const commit = () => {
    if (draft !== shown) props.onCommit(draft);
  };
  const common = {
    "aria-label": props.label,
    value: draft,
    placeholder: props.mixed ? "Mixed" : "Default",
    onInput: (e: Event) => setDraft((e.currentTarget as HTMLInputElement).value),
    onBlur: commit,
  };
  if (props.multiline)
    return (
      <textarea
        {...common}
        rows={2}
        onKeyDown={(e) => {
          // Enter with Mod commits; plain Enter is a new line.
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) (e.currentTarget as HTMLElement).blur();
        }}
      />
    );
  return (
    <input
      {...common}
      type={props.type ?? "text"}
      min={props.min}
      max={props.max}
      step={props.step}
      onKeyDown={(e) => {
        if (e.key === "Enter") (e.currentTarget as HTMLElement).blur();
      }}
    />
  );
}

function Row({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="inspector-row">
      <span class="inspector-label">{label}</span>
      <div class="inspector-control">{children}</div>
    </div>
  );
}

export function Inspector({ engine, model }: { engine: Engine; model: InspectorModel }) {
  const f = model.fields;
  const set = (patch: Record<string, Scalar>) =>
    void engine.action("updateSelection", { patch }).catch(report);
  const setText = (name: string, text: string) => {
    const target = model.target;
    if (!target) return;
    const action = target.type === "connector" ? "updateConnector" : "updateShape";
    void engine.action(action, { id: target.id, patch: { [name]: text } }).catch(report);
  };
  const run = (name: string, args: Record<string, unknown> = {}) =>
    void engine.action(name, args).catch(report);

  const colour = (name: string, label: string) =>
    f[name] && (
      <Row label={label}>
        <div class="inspector-colour">
          <input
            type="color"
            aria-label={`${label} picker`}
            class={pickerColour(valueOf(f[name])) ? "" : "unset"}
            value={pickerColour(valueOf(f[name])) ?? "#808080"}
            onChange={(e) => set({ [name]: e.currentTarget.value })}
          />
          <Draft
            label={label}
            value={valueOf(f[name])}
            mixed={isMixed(f[name])}
            onCommit={(text) => set({ [name]: text.trim() === "" ? null : text.trim() })}
          />
        </div>
      </Row>
    );
  const number = (name: string, label: string, min: number, max: number, step = 1, scale = 1) =>
    f[name] && (
      <Row label={label}>
        <Draft
          label={label}
          type="number"
          min={min}
          max={max}
          step={step}
          value={typeof valueOf(f[name]) === "number" ? Math.round((valueOf(f[name]) as number) * scale * 100) / 100 : null}
          mixed={isMixed(f[name])}
          onCommit={(text) => set({ [name]: text.trim() === "" ? null : Number(text) / scale })}
        />
      </Row>
    );
  const choice = (name: string, label: string, allowDefault: boolean) => {
    if (!f[name]) return null;
    const mixed = isMixed(f[name]);
    const value = valueOf(f[name]);
    return (
      <Row label={label}>
        <select
          aria-label={label}
          value={mixed ? "\u0000mixed" : value === null ? "" : String(value)}
          onChange={(e) => {
            const v = e.currentTarget.value;
            set({ [name]: v === "" ? null : v });
          }}
        >
          {mixed && (
            <option value={"\u0000mixed"} disabled>
              Mixed
            </option>
          )}
          {allowDefault && <option value="">Default</option>}
          {(model.options[name] ?? []).map((o) => (
            <option key={o} value={o}>
              {optionLabels[o] ?? o}
            </option>
          ))}
        </select>
      </Row>
    );
  };
  const toggle = (name: string, label: string) => {
    if (!f[name]) return null;
    return <Toggle label={label} field={f[name]} onChange={(value) => set({ [name]: value })} />;
  };

  const body = (name: string): ComponentChildren => {
    switch (name) {
      case "text":
        return (
          <>
            {f.label && (
              <Row label="Label">
                <Draft label="Label" multiline value={valueOf(f.label)} mixed={false} onCommit={(t) => setText("label", t)} />
              </Row>
            )}
            {f.body && (
              <Row label="Text">
                <Draft label="Text" multiline value={valueOf(f.body)} mixed={false} onCommit={(t) => setText("body", t)} />
              </Row>
            )}
          </>
        );
      case "style":
        return (
          <>
            {colour("fill", "Fill")}
            {colour("stroke", "Stroke")}
            {number("strokeWidth", "Stroke width", 0, 64, 0.25)}
            {choice("strokeStyle", "Stroke style", true)}
            {number("opacity", "Opacity %", 0, 100, 5, 100)}
            {number("cornerRadius", "Corner radius", 0, 400, 1)}
          </>
        );
      case "text-style":
        return (
          <>
            {choice("fontFamily", "Font", true)}
            {number("fontSize", "Font size", 6, 200, 1)}
            {colour("textColor", "Text colour")}
            {f.textAlign && (
              <Row label="Alignment">
                <div class="inspector-segments" role="group" aria-label="Text alignment">
                  {(["left", "center", "right"] as const).map((a) => (
                    <button
                      key={a}
                      type="button"
                      aria-label={`Align ${a === "center" ? "centre" : a}`}
                      title={`Align ${a === "center" ? "centre" : a}`}
                      aria-pressed={!isMixed(f.textAlign) && valueOf(f.textAlign) === a}
                      onClick={() => set({ textAlign: a })}
                    >
                      <Icon name={`align-${a}`} />
                    </button>
                  ))}
                </div>
              </Row>
            )}
          </>
        );
      case "connector":
        return (
          <>
            {choice("routing", "Routing", false)}
            {choice("fromMarker", "Start marker", false)}
            {number("fromMarkerSize", "Start size", 1, 64, 1)}
            {choice("toMarker", "End marker", false)}
            {number("toMarkerSize", "End size", 1, 64, 1)}
            {toggle("animated", "Animated flow")}
            {toggle("bidirectional", "Two-way line")}
            {toggle("hop", "Line jumps")}
          </>
        );
      case "arrange":
        return (
          <>
            {f.layer && (
              <Row label="Layer">
                <select
                  aria-label="Layer"
                  value={isMixed(f.layer) ? "\u0000mixed" : String(valueOf(f.layer))}
                  onChange={(e) => run("setSelectionLayer", { layer: e.currentTarget.value })}
                >
                  {isMixed(f.layer) && (
                    <option value={"\u0000mixed"} disabled>
                      Mixed
                    </option>
                  )}
                  {(model.options.layer ?? []).map((o) => (
                    <option key={o} value={o}>
                      {optionLabels[o] ?? o}
                    </option>
                  ))}
                </select>
              </Row>
            )}
            <div class="inspector-order" role="group" aria-label="Order">
              {(
                [
                  ["bringToFront", "Bring to front", "bring-to-front"],
                  ["bringForward", "Bring forward", "arrow-up"],
                  ["sendBackward", "Send backward", "arrow-down"],
                  ["sendToBack", "Send to back", "send-to-back"],
                ] as const
              ).map(([action, label, icon]) => (
                <button key={action} type="button" aria-label={label} title={label} onClick={() => run(action)}>
                  <Icon name={icon} />
                </button>
              ))}
            </div>
          </>
        );
      default:
        return null;
    }
  };

  const what =
    model.target?.type === "connector"
      ? "Connector"
      : model.target
        ? model.target.kind.charAt(0).toUpperCase() + model.target.kind.slice(1)
        : `${model.count} items`;
  return (
    <aside class="inspector floating" aria-label="Inspector">
      <header class="inspector-header">
        <span class="inspector-title">Inspector</span>
        <span class="inspector-what">{what}</span>
        <button
          type="button"
          class="inspector-close"
          aria-label="Close inspector"
          title="Close inspector"
          onClick={() => run("setInspectorOpen", { value: false })}
        >
          <Icon name="close" size={14} />
        </button>
      </header>
      {model.sections.map((section) => (
        <section key={section.name} class="inspector-section">
          <button
            type="button"
            class="inspector-section-title"
            aria-expanded={!section.collapsed}
            onClick={() => run("toggleInspectorSection", { name: section.name })}
          >
            <Icon name={section.collapsed ? "chevron-right" : "chevron-down"} size={14} />
            {sectionTitles[section.name] ?? section.name}
          </button>
          {!section.collapsed && <div class="inspector-section-body">{body(section.name)}</div>}
        </section>
      ))}
    </aside>
  );
}

function Toggle({ label, field, onChange }: { label: string; field: InspectorField; onChange: (v: boolean) => void }) {
  const box = useRef<HTMLInputElement>(null);
  const mixed = isMixed(field);
  useEffect(() => {
    if (box.current) box.current.indeterminate = mixed;
  }, [mixed]);
  return (
    <label class="inspector-toggle">
      <input
        ref={box}
        type="checkbox"
        checked={!mixed && valueOf(field) === true}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      <span>{label}</span>
    </label>
  );
}
