// The page's template: its style and its script, our own, with no framework and nothing
// fetched. The script reads the run from the JSON element "run" and draws it in SVG; after
// drawing it writes what it drew (calls, arrows, objects) and the errors it met into the
// attributes of #status, where a test reads them.
#include "page_html.hpp"

namespace timeline {

// Two shared values drive the script: view, the time window in microseconds, and step, how many
// events are revealed in order of start time, then id. Zooming, panning and stepping change one of
// them and call draw(), which empties the SVG and rebuilds it, so nothing kept on its nodes
// survives. With step 3, sorted events 0 to 2 show; later ones are still created but hidden by the
// class "future", so the counts in #status include them. Arrows look up both ends by call id, and
// a missing end counts as an error. data-ready becomes "yes" even after a caught exception, so
// data-errors must be read too.
const std::string_view page_template = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>timeline</title>
<style>
:root { --ink: #1a1a1a; --faint: #6b6b6b; --band: #f4f4f4; --wake: #D55E00; --handover: #0072B2;
        --birth: #009E73; --delivery: #CC79A7; --wait: #E69F00; --object: #56B4E9; }
body { font: 14px/1.4 system-ui, sans-serif; color: var(--ink); margin: 12px 16px; background: #fff; }
h1 { font-size: 18px; margin: 0 0 4px; }
#controls { display: flex; gap: 8px; align-items: center; flex-wrap: wrap; margin: 6px 0; }
#controls button { font: inherit; padding: 2px 10px; }
#caption { white-space: pre-line; min-height: 2.8em; margin: 4px 0; padding: 4px 8px; background: var(--band); border-left: 4px solid var(--wait); }
#legend span { margin-right: 14px; white-space: nowrap; }
#legend svg { vertical-align: middle; }
#chart { border: 1px solid #ccc; cursor: grab; user-select: none; width: 100%; }
#chart:focus { outline: 2px solid var(--handover); }
#tip { position: fixed; pointer-events: none; background: #fffef0; border: 1px solid #999; padding: 6px 8px;
       max-width: 640px; font: 12px/1.35 ui-monospace, monospace; white-space: pre-wrap; display: none; z-index: 2; }
.lane-name { font-size: 12px; font-weight: 600; }
.lane-sub { font-size: 11px; fill: var(--faint); }
.call rect.bar { fill: #444; }
.call.wait rect.bar { fill: var(--wait); stroke: #7a5200; stroke-width: 1; }
.call text { font-size: 10.5px; fill: var(--ink); }
.call.signal path, .call.stopped path { fill: var(--delivery); }
.call.exit path, .call.killed path { fill: var(--ink); }
.future { display: none; }
.arrow path { fill: none; stroke-width: 1.8; }
.arrow.wake path { stroke: var(--wake); }
.arrow.handover path { stroke: var(--handover); stroke-dasharray: 6 3; }
.arrow.birth path { stroke: var(--birth); stroke-dasharray: 2 3; }
.arrow.delivery path { stroke: var(--delivery); stroke-dasharray: 8 3 2 3; }
.arrow text, .object text.value { font-size: 10.5px; fill: var(--ink); }
.object path.level { fill: rgba(86, 180, 233, 0.35); stroke: #0072B2; stroke-width: 1.5; }
.object.inferred path.level { stroke-dasharray: 4 3; }
.object circle { fill: #0072B2; }
.object text.value { font-size: 10.5px; fill: var(--ink); }
.axis text { font-size: 10px; fill: var(--faint); }
.axis line { stroke: #ddd; }
#now { stroke: var(--ink); stroke-width: 1; stroke-dasharray: 3 3; }
#notes { color: var(--faint); font-size: 12px; }
@media print {
  #controls, #tip, #help { display: none; }
  body { margin: 0; }
  #chart { border: none; }
  .call.wait rect.bar { fill: #fff; stroke: #000; stroke-width: 1.5; }
}
</style>
</head>
<body>
<h1 id="title">timeline</h1>
<div id="legend"></div>
<div id="controls">
  <button id="first" title="Home">|◀ start</button>
  <button id="prev" title="p or Backspace">◀ back</button>
  <button id="next" title="n or Space">next ▶</button>
  <button id="all" title="End">show all</button>
  <input id="step" type="range" min="0" value="0" aria-label="step">
  <span id="stepof"></span>
  <button id="zin" title="+">zoom in</button>
  <button id="zout" title="-">zoom out</button>
  <button id="zreset" title="0">whole run</button>
</div>
<div id="caption"></div>
<svg id="chart" tabindex="0" role="img" aria-label="timeline of the run"></svg>
<p id="help">Wheel or + / − zooms, drag or ← / → pans, 0 shows the whole run; n / Space reveals the next
event, p / Backspace hides it again (the address may name a first step: page.html#step=4). Hover over a
call to read its traced line and what released it, over a point of an object's graph to read what it held.</p>
<p id="notes"></p>
<div id="tip"></div>
<div id="status" data-ready="no" data-errors="0"></div>
<script type="application/json" id="run">/*RUN*/</script>
<script>
"use strict";
(function () {
  const status = document.getElementById("status");
  let errors = 0;
  const failed = (what) => { errors += 1; status.dataset.errors = String(errors); status.textContent = "error: " + what; };
  window.addEventListener("error", (e) => failed(e.message));

  const run = JSON.parse(document.getElementById("run").textContent);
  const NS = "http://www.w3.org/2000/svg";
  const label = 200, laneH = 38, objectH = 52, top = 26, right = 16;
  const calls = run.calls.slice().sort((a, b) => a.start - b.start || a.id - b.id);
  const byId = new Map(calls.map((c) => [c.id, c]));
  const order = new Map(calls.map((c, i) => [c.id, i]));
  const into = new Map();
  for (const a of run.arrows) { if (!into.has(a.to)) into.set(a.to, []); into.get(a.to).push(a); }
  const words = { wake: "woke", handover: "handed over to", birth: "gave birth to", delivery: "delivered to" };

  let view = { from: 0, to: Math.max(run.end, 1) };
  let step = calls.length;  // how many events are shown, in time order

  const sec = (us) => (us / 1e6).toFixed(us < 1e4 ? 4 : 3) + " s";
  const el = (name, attrs, parent) => {
    const node = document.createElementNS(NS, name);
    for (const k in attrs) node.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(node);
    return node;
  };
  const laneName = (i) => i >= 0 && i < run.lanes.length ? run.lanes[i].name + " " + run.lanes[i].pid : "untraced";
  const endOf = (c) => c.start + c.dur;

  function legend() {
    const box = document.getElementById("legend");
    for (const rel of ["wake", "handover", "birth", "delivery"]) {
      const span = document.createElement("span");
      span.innerHTML = '<svg width="34" height="10" class="arrow ' + rel + '"><path d="M1 5 H33"></path></svg> ' +
        { wake: "woke a waiting call", handover: "left in the kernel, taken later", birth: "a process or thread starts",
          delivery: "a signal delivered" }[rel];
      box.appendChild(span);
    }
    const w = document.createElement("span");
    w.innerHTML = '<svg width="22" height="10"><rect width="22" height="10" fill="var(--wait)" stroke="#7a5200"></rect></svg> a call that waited';
    box.appendChild(w);
  }

  function draw() {
    const svg = document.getElementById("chart");
    const width = Math.max(640, svg.clientWidth || document.documentElement.clientWidth - 40);
    const rows = run.lanes.length, objs = run.objects.length;
    const height = top + rows * laneH + objs * objectH + 10;
    svg.setAttribute("viewBox", "0 0 " + width + " " + height);
    svg.setAttribute("height", String(height));
    svg.textContent = "";
    const span = Math.max(view.to - view.from, 1);
    const x = (t) => label + ((t - view.from) / span) * (width - label - right);
    const laneY = (i) => top + i * laneH + laneH / 2;
    const now = step >= calls.length ? Infinity : (step === 0 ? -1 : calls[step - 1].start);

    const defs = el("defs", {}, svg);
    for (const rel of ["wake", "handover", "birth", "delivery"]) {
      const m = el("marker", { id: "head-" + rel, viewBox: "0 0 10 10", refX: "9", refY: "5", markerWidth: "7",
        markerHeight: "7", orient: "auto-start-reverse" }, defs);
      el("path", { d: "M0 0 L10 5 L0 10 z", fill: "var(--" + rel + ")" }, m);
    }
    const clip = el("clipPath", { id: "plot" }, defs);
    el("rect", { x: label, y: 0, width: width - label, height: height }, clip);

    // The time axis.
    const axis = el("g", { class: "axis" }, svg);
    const raw = span / 8, mag = Math.pow(10, Math.floor(Math.log10(raw)));
    const tick = [1, 2, 5, 10].map((f) => f * mag).find((s) => s >= raw) || raw;
    for (let t = Math.ceil(view.from / tick) * tick; t <= view.to; t += tick) {
      el("line", { x1: x(t), x2: x(t), y1: top - 6, y2: height }, axis);
      el("text", { x: x(t) + 2, y: 12 }, axis).textContent = sec(t);
    }

    // Lanes of processes, then of objects.
    run.lanes.forEach((lane, i) => {
      const g = el("g", { class: "lane" }, svg);
      if (i % 2 === 0) el("rect", { x: 0, y: top + i * laneH, width: width, height: laneH, fill: "var(--band)" }, g);
      el("text", { x: 6, y: laneY(i) - 2, class: "lane-name" }, g).textContent = lane.name;
      el("text", { x: 6, y: laneY(i) + 12, class: "lane-sub" }, g).textContent =
        "pid " + lane.pid + (lane.thread ? " · thread" : "") + (lane.role ? " · " + lane.role : "");
      el("line", { x1: Math.max(label, x(lane.first)), x2: Math.max(label, x(lane.last)), y1: laneY(i), y2: laneY(i),
        stroke: "#999", "stroke-width": 1, "clip-path": "url(#plot)" }, g);
    });
    const plot = el("g", { "clip-path": "url(#plot)" }, svg);

    run.objects.forEach((o, k) => {
      const y0 = top + rows * laneH + k * objectH;
      const g = el("g", { class: "object" + (o.inferred ? " inferred" : ""), "data-object": k }, svg);
      if (k % 2 === 0) el("rect", { x: 0, y: y0, width: width, height: objectH, fill: "#eef6fb" }, g);
      const shown = o.history.filter((h) => order.has(h.event) ? order.get(h.event) < step : h.t <= now);
      const last = shown.length ? shown[shown.length - 1] : null;
      el("text", { x: 6, y: y0 + 16, class: "lane-name" }, g).textContent = o.name + (o.inferred ? " ≈" : "");
      const parts = last ? last.text.split("; ") : [];
      parts.slice(0, 2).forEach((part, n) => {
        el("text", { x: 6, y: y0 + 30 + n * 12, class: "lane-sub" }, g).textContent = part.length > 36 ? part.slice(0, 35) + "…" : part;
      });
      const max = Math.max(1, ...o.history.map((h) => h.level));
      const yv = (v) => y0 + objectH - 6 - (v / max) * (objectH - 16);
      const stop = step >= calls.length ? run.end : Math.max(now, 0);
      if (!shown.length) return;
      let d = "M" + x(shown[0].t) + " " + yv(0);
      let level = 0;
      for (const h of shown) { d += " H" + x(h.t) + " V" + yv(h.level); level = h.level; }
      d += " H" + x(Math.max(stop, shown[shown.length - 1].t)) + " V" + yv(0) + " Z";
      const inPlot = el("g", { "clip-path": "url(#plot)" }, g);
      el("path", { d: d, class: "level" }, inPlot);
      shown.forEach((h, n) => {
        const short = h.text.split("; ")[0];
        const room = (n + 1 < shown.length ? x(shown[n + 1].t) : x(stop)) - x(h.t);
        if (room > short.length * 5.8 + 6)
          el("text", { x: x(h.t) + 3, y: Math.max(yv(h.level) - 3, y0 + 11), class: "value" }, inPlot).textContent = short;
        const c = el("circle", { cx: x(h.t), cy: yv(h.level), r: 3, "data-change": k + ":" + n }, inPlot);
        c.dataset.tip = o.name + " at " + sec(h.t) + "\n" + h.text + (h.assumed ? "\n(the state before the first traced change)" : "") +
          (o.inferred ? "\n≈ " + o.note : "");
      });
      void level;
    });

    // Calls: a bar for the time a call took, filled when it waited; a diamond for a signal.
    const drawn = new Set();
    calls.forEach((c, n) => {
      const future = n >= step;
      const g = el("g", { "data-call": c.id, class: "call " + c.kind + (c.waited ? " wait" : "") + (future ? " future" : "") }, plot);
      if (!future) drawn.add(c.id);
      const y = laneY(c.lane), x0 = x(c.start), x1 = Math.max(x(endOf(c)), x0 + 2);
      if (c.kind === "call") {
        el("rect", { class: "bar", x: x0, y: y - (c.waited ? 7 : 5), width: x1 - x0, height: c.waited ? 14 : 10 }, g);
      } else {
        el("path", { d: "M" + x0 + " " + (y - 7) + " l6 7 l-6 7 l-6 -7 z" }, g);
      }
      const next = calls.slice(n + 1).find((o) => o.lane === c.lane);
      const room = (next ? x(next.start) : width) - x0;
      if (room > c.words.length * 6 + 8 || c.waited)
        el("text", { x: x0 + 1, y: y - 10 }, g).textContent = c.words + (c.waited ? " · " + sec(c.dur) : "");
    });

    // Arrows: from the releasing event to the call it released, at the moment of release.
    let arrowsDrawn = 0;
    run.arrows.forEach((a, k) => {
      const from = byId.get(a.from), to = byId.get(a.to);
      if (!from || !to) { failed("arrow " + k + " without its calls"); return; }
      const hidden = !drawn.has(a.from) || !drawn.has(a.to);
      const leave = from.start, land = Math.min(Math.max(leave, to.start), endOf(to));
      const x0 = x(leave), y0 = laneY(from.lane), x1 = x(land), y1 = laneY(to.lane);
      const bend = Math.max(18, Math.abs(y1 - y0) / 2);
      const d = y0 === y1 ? "M" + x0 + " " + y0 + " C" + x0 + " " + (y0 - 22) + " " + x1 + " " + (y1 - 22) + " " + x1 + " " + y1
        : "M" + x0 + " " + y0 + " C" + (x0 + bend) + " " + y0 + " " + (x1 - bend) + " " + y1 + " " + x1 + " " + y1;
      const g = el("g", { "data-arrow": k, class: "arrow " + a.relation + (hidden ? " future" : "") }, plot);
      el("path", { d: d, "marker-end": "url(#head-" + a.relation + ")" }, g);
      if (a.relation === "handover" && x1 - x0 > 90)
        el("text", { x: (x0 + x1) / 2, y: (y0 + y1) / 2 - 4, "text-anchor": "middle", class: "value" }, g).textContent =
          "left " + sec(Math.max(0, endOf(to) - leave)) + " in the kernel";
      el("path", { d: d, stroke: "transparent", "stroke-width": 8, style: "stroke-dasharray:none" }, g).dataset.tip =
        laneName(from.lane) + " " + from.words + " " + words[a.relation] + " " + laneName(to.lane) + " " + to.words +
        " (" + a.kind + (a.inferred ? ", inferred" : "") + ")" + (a.relation === "handover" ? "\nleft in the kernel " + sec(Math.max(0, endOf(to) - leave)) : "");
      arrowsDrawn += 1;
    });

    if (now !== Infinity && now >= 0)
      el("line", { id: "now", x1: x(now), x2: x(now), y1: top - 6, y2: height }, plot);

    status.dataset.calls = String(svg.querySelectorAll("[data-call]").length);
    status.dataset.arrows = String(arrowsDrawn);
    status.dataset.objects = String(svg.querySelectorAll("[data-object]").length);
    document.getElementById("step").value = String(step);
    document.getElementById("stepof").textContent = "event " + step + " of " + calls.length;
    caption();
  }

  function released(c) {
    return (into.get(c.id) || []).map((a) => {
      const f = byId.get(a.from);
      return (a.relation === "wake" ? "woken by " : a.relation === "handover" ? "took what was left by " : a.relation === "birth" ? "started by " : "sent by ") +
        laneName(f.lane) + " " + f.words + " (" + a.kind + ")";
    });
  }

  // What came from outside the traced processes (a key, the keyboard, an untraced sender),
  // in the chart's words.
  function outside(c) { return c.outside ? ["from outside the trace: " + c.outside] : []; }

  function describe(c) {
    const lines = [laneName(c.lane) + " at " + sec(c.start) + (c.kind === "call" ? ", took " + sec(c.dur) + (c.waited ? ", waited" : "") : ""), c.line];
    return lines.concat(released(c), outside(c)).join("\n");
  }

  function caption() {
    const box = document.getElementById("caption");
    if (step === 0) { box.textContent = "Nothing has happened yet. Press next (n) to reveal the first event."; return; }
    if (step >= calls.length) { box.textContent = "The whole run: " + calls.length + " events, " + run.arrows.length + " arrows, " + run.objects.length + " kernel objects. Press start to step through it."; return; }
    const c = calls[step - 1];
    const changed = run.objects.map((o) => ({ o, h: o.history.filter((h) => h.event === c.id) })).filter((p) => p.h.length)
      .map((p) => p.o.name + ": " + p.h[p.h.length - 1].text);
    box.textContent = laneName(c.lane) + ": " + c.words + (c.waited ? " (waited " + sec(c.dur) + ")" : "") +
      [""].concat(released(c), outside(c)).join(" — ") + (changed.length ? "\n" + changed.join("; ") : "");
  }

  function zoom(factor, at) {
    const span = view.to - view.from, pivot = at === undefined ? view.from + span / 2 : at;
    const next = Math.min(Math.max(span * factor, 20), Math.max(run.end, 1) * 4);
    view = { from: pivot - (pivot - view.from) * next / span, to: pivot + (view.to - pivot) * next / span };
    draw();
  }
  function pan(fraction) { const s = (view.to - view.from) * fraction; view = { from: view.from + s, to: view.to + s }; draw(); }
  function go(n) { step = Math.min(Math.max(n, 0), calls.length); draw(); }

  function wire() {
    const svg = document.getElementById("chart"), tip = document.getElementById("tip");
    const timeAt = (ev) => {
      const box = svg.getBoundingClientRect(), width = Math.max(640, svg.clientWidth);
      const px = (ev.clientX - box.left) * width / box.width;
      return view.from + (px - label) / (width - label - right) * (view.to - view.from);
    };
    svg.addEventListener("wheel", (ev) => { ev.preventDefault(); zoom(ev.deltaY > 0 ? 1.25 : 0.8, timeAt(ev)); }, { passive: false });
    let drag = null;
    svg.addEventListener("mousedown", (ev) => { drag = { x: ev.clientX, view: { ...view } }; svg.style.cursor = "grabbing"; });
    window.addEventListener("mouseup", () => { drag = null; svg.style.cursor = ""; });
    window.addEventListener("mousemove", (ev) => {
      if (drag) {
        const box = svg.getBoundingClientRect();
        const s = (drag.x - ev.clientX) / Math.max(1, box.width - label) * (drag.view.to - drag.view.from);
        view = { from: drag.view.from + s, to: drag.view.to + s };
        draw();
        return;
      }
      const target = ev.target.closest ? ev.target.closest("[data-call],[data-tip]") : null;
      let text = "";
      if (target && target.dataset.tip) text = target.dataset.tip;
      else if (target && target.dataset.call !== undefined) text = describe(byId.get(Number(target.dataset.call)));
      tip.style.display = text ? "block" : "none";
      if (text) { tip.textContent = text; tip.style.left = (ev.clientX + 14) + "px"; tip.style.top = (ev.clientY + 14) + "px"; }
    });
    document.addEventListener("keydown", (ev) => {
      const keys = { "+": () => zoom(0.8), "=": () => zoom(0.8), "-": () => zoom(1.25), "0": () => { view = { from: 0, to: Math.max(run.end, 1) }; draw(); },
        ArrowLeft: () => pan(-0.2), ArrowRight: () => pan(0.2), n: () => go(step + 1), " ": () => go(step + 1),
        p: () => go(step - 1), Backspace: () => go(step - 1), Home: () => go(0), End: () => go(calls.length) };
      if (keys[ev.key] && !ev.ctrlKey && !ev.metaKey) { ev.preventDefault(); keys[ev.key](); }
    });
    const on = (id, f) => document.getElementById(id).addEventListener("click", f);
    on("first", () => go(0)); on("prev", () => go(step - 1)); on("next", () => go(step + 1)); on("all", () => go(calls.length));
    on("zin", () => zoom(0.8)); on("zout", () => zoom(1.25)); on("zreset", () => { view = { from: 0, to: Math.max(run.end, 1) }; draw(); });
    const slider = document.getElementById("step");
    slider.max = String(calls.length);
    slider.addEventListener("input", () => go(Number(slider.value)));
    window.addEventListener("resize", draw);
  }

  try {
    document.title = "timeline: " + run.title;
    document.getElementById("title").textContent = "timeline: " + run.title;
    document.getElementById("notes").textContent = "Times are measured under strace, which stretches every call " +
      "(a pipe round trip takes about ten times longer traced); ipc_costs measures the untraced cost. " +
      run.objects.filter((o) => o.inferred).map((o) => o.name + " ≈ " + o.note + ".").join(" ");
    legend();
    wire();
    if (/selftest/.test(location.hash)) {
      // For the tests: every hover text, every step, a zoom and a pan, then the whole run.
      let texts = 0;
      for (const c of calls) texts += describe(c).length > 0 ? 1 : 0;
      // How many hover texts say where their call's release came from outside, in the
      // data's own words.
      status.dataset.outside = String(calls.filter((c) => c.outside && describe(c).includes(c.outside)).length);
      for (let n = 0; n <= calls.length; n += 1) go(n);
      zoom(0.5); pan(0.25); pan(-0.5); zoom(2);
      view = { from: 0, to: Math.max(run.end, 1) };
      status.dataset.described = String(texts);
    }
    const asked = /step=(\d+)/.exec(location.hash);
    step = asked ? Math.min(Number(asked[1]), calls.length) : calls.length;
    draw();
  } catch (e) {
    failed(String(e && e.stack || e));
  }
  status.dataset.ready = "yes";
})();
</script>
</body>
</html>
)page";

}  // namespace timeline
