// The control room: steers the running job with control lines and shows its
// status, preview and HLS output. Every API call carries the token.
"use strict";
(() => {
  const token = document.querySelector('meta[name="orv-token"]').content;
  const $ = (id) => document.getElementById(id);

  function api(path, options = {}) {
    options.headers = Object.assign({ "X-Orvane-Token": token }, options.headers || {});
    options.credentials = "same-origin";
    options.cache = "no-store";
    return fetch(path, options);
  }

  function say(text, bad) {
    const a = $("answer");
    a.textContent = text;
    a.classList.toggle("error", !!bad);
  }

  // One control line; resolves to its answer line, shown in the footer.
  async function command(line) {
    let answer;
    try {
      const r = await api("/api/command", { method: "POST", headers: { "Content-Type": "text/plain" }, body: line });
      answer = (await r.text()).trim();
    } catch (e) {
      answer = "error: the job does not answer";
    }
    say(line + ": " + answer, !answer.startsWith("ok"));
    refreshStatus();
    return answer;
  }

  // Caption entry: Enter sends, Esc clears, "/" elsewhere comes back to it.
  const caption = $("caption");
  $("caption-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const text = caption.value.trim();
    if (!text) return;
    // Cleared at once for the next caption; a refused one comes back to be mended.
    caption.value = "";
    const answer = await command("caption " + text);
    if (!answer.startsWith("ok") && caption.value === "") caption.value = text;
    caption.focus();
  });
  caption.addEventListener("keydown", (e) => {
    if (e.key === "Escape") caption.value = "";
  });
  document.addEventListener("keydown", (e) => {
    const t = e.target;
    if (e.key === "/" && !(t instanceof HTMLInputElement || t instanceof HTMLSelectElement || t instanceof HTMLTextAreaElement)) {
      e.preventDefault();
      caption.focus();
    }
  });

  $("text-form").addEventListener("submit", (e) => {
    e.preventDefault();
    command(("text " + $("text").value.trim()).trim());
  });
  $("clock").addEventListener("change", (e) => command("clock " + e.target.value));
  $("logo").addEventListener("change", (e) => command("logo " + (e.target.checked ? "on" : "off")));
  $("text-colour").addEventListener("change", (e) => command("text-colour " + e.target.value));
  $("text-opacity").addEventListener("input", (e) => ($("text-opacity-value").value = e.target.value));
  $("text-opacity").addEventListener("change", (e) => command("text-opacity " + e.target.value));

  for (const b of document.querySelectorAll("#places button")) {
    b.title = b.dataset.place;
    b.setAttribute("aria-label", "camera " + b.dataset.place);
    b.addEventListener("click", () => {
      const m = parseInt($("margin").value, 10);
      command("camera " + b.dataset.place + (m > 0 ? "+" + m : ""));
    });
  }
  $("xy-form").addEventListener("submit", (e) => {
    e.preventDefault();
    command("camera " + (parseInt($("cam-x").value, 10) || 0) + "," + (parseInt($("cam-y").value, 10) || 0));
  });
  $("key").addEventListener("change", (e) => command("key " + (e.target.checked ? "on" : "off")));
  $("key-set").addEventListener("click", () => command("key " + $("key-colour").value + "," + (parseInt($("key-tol").value, 10) || 0)));
  for (const r of document.querySelectorAll('input[name="main"]'))
    r.addEventListener("change", () => command("main " + r.value));

  // Snapshot: the JPEG shown and offered for download.
  let snapshotUrl = null;
  $("snapshot").addEventListener("click", async () => {
    say("snapshot: taking it");
    const r = await api("/api/snapshot", { method: "POST" });
    if (!r.ok) return say("snapshot: " + (await r.text()).trim(), true);
    const blob = await r.blob();
    const name = (/filename="([^"]+)"/.exec(r.headers.get("Content-Disposition") || "") || [])[1] || "snapshot.jpg";
    if (snapshotUrl) URL.revokeObjectURL(snapshotUrl);
    snapshotUrl = URL.createObjectURL(blob);
    const link = $("snapshot-link");
    link.href = snapshotUrl;
    link.download = name;
    link.textContent = "download " + name;
    link.hidden = false;
    $("snapshot-img").src = snapshotUrl;
    $("snapshot-img").hidden = false;
    say("snapshot: " + name + ", " + Math.round(blob.size / 1024) + " KiB");
  });

  // The preview, once a second; the image is swapped when the next has come.
  let previewUrl = null;
  async function refreshPreview() {
    try {
      const r = await api("/api/preview.jpg");
      if (r.ok) {
        const url = URL.createObjectURL(await r.blob());
        const img = $("preview");
        img.onload = () => {
          if (previewUrl) URL.revokeObjectURL(previewUrl);
          previewUrl = url;
          $("preview-note").hidden = true;
        };
        img.src = url;
      }
    } catch (e) {
      /* the next round tries again */
    }
  }

  // The player, once the status names an HLS output.
  let player = null;
  function startPlayer(src, haveHls) {
    if (player) return;
    player = true;
    const video = $("player");
    const note = $("player-note");
    if (haveHls && window.Hls && window.Hls.isSupported()) {
      const hls = new window.Hls({ liveDurationInfinity: true, renderTextTracksNatively: true });
      hls.subtitleDisplay = true;
      hls.on(window.Hls.Events.SUBTITLE_TRACKS_UPDATED, () => {
        if (hls.subtitleTracks.length) hls.subtitleTrack = 0;
      });
      hls.loadSource(src);
      hls.attachMedia(video);
    } else if (video.canPlayType("application/vnd.apple.mpegurl")) {
      video.src = src;
    } else {
      note.textContent = "The job has an HLS output (" + src + "); this build of orvane has no player for it.";
      note.hidden = false;
      return;
    }
    $("player-box").hidden = false;
    video.play().catch(() => {});
  }
  function loadPlayer(src, haveHls) {
    if (player || !haveHls || window.Hls) return startPlayer(src, haveHls);
    player = true;
    const s = document.createElement("script");
    s.src = "/hls.min.js";
    s.onload = () => ((player = null), startPlayer(src, true));
    s.onerror = () => ((player = null), startPlayer(src, false));
    document.body.appendChild(s);
  }

  const two = (n) => String(Math.floor(n)).padStart(2, "0");
  const clockText = (s) => two(s / 3600) + ":" + two((s / 60) % 60) + ":" + two(s % 60);
  function setText(id, text) {
    const el = $(id);
    if (el.textContent !== text) el.textContent = text;
  }
  // A control shows the job's setting unless it is being edited.
  const editing = (el) => document.activeElement === el;

  function showSettings(s) {
    if (s.logo !== undefined) $("logo").checked = s.logo !== "off";
    if (s.clock !== undefined && !editing($("clock"))) $("clock").value = s.clock === "on" ? "time" : s.clock;
    if (s.text !== undefined && !editing($("text"))) $("text").value = s.text;
    if (s["text-colour"] && /^#[0-9a-f]{6}$/i.test(s["text-colour"]) && !editing($("text-colour")))
      $("text-colour").value = s["text-colour"];
    if (s["text-opacity"] !== undefined && !editing($("text-opacity"))) {
      $("text-opacity").value = s["text-opacity"];
      $("text-opacity-value").value = s["text-opacity"];
    }
    if (s.camera !== undefined) {
      setText("camera-now", s.camera);
      const place = s.camera.replace(/[+-]\d+$/, "");
      for (const b of document.querySelectorAll("#places button")) b.classList.toggle("now", b.dataset.place === place);
    }
    if (s.key !== undefined) $("key").checked = s.key !== "off";
    if (s.main !== undefined) for (const r of document.querySelectorAll('input[name="main"]')) r.checked = r.value === s.main;
  }

  function showCaptions(list) {
    const ol = $("captions");
    const key = JSON.stringify(list);
    if (ol.dataset.key === key) return;
    ol.dataset.key = key;
    ol.replaceChildren(
      ...list.map((c) => {
        const li = document.createElement("li");
        if (!c.answer.startsWith("ok")) li.className = "refused";
        const t = document.createElement("time");
        t.textContent = clockText(c.at);
        const span = document.createElement("span");
        span.className = "text";
        span.textContent = c.text;
        span.title = c.answer;
        li.append(t, span);
        return li;
      })
    );
  }

  function showOutputs(outputs) {
    const body = $("st-outputs");
    const rows = outputs.map((o) => [o.name, o.kbps < 0 ? "\u2013" : o.kbps.toFixed(0), o.reconnects < 0 ? "\u2013" : String(o.reconnects)]);
    const key = JSON.stringify(rows);
    if (body.dataset.key === key) return;
    body.dataset.key = key;
    if (!rows.length) {
      body.innerHTML = '<tr><td colspan="3" class="hint">no output</td></tr>';
      return;
    }
    body.replaceChildren(
      ...rows.map((cells) => {
        const tr = document.createElement("tr");
        cells.forEach((text, i) => {
          const td = document.createElement("td");
          if (i) td.className = "n";
          td.textContent = text;
          tr.append(td);
        });
        return tr;
      })
    );
  }

  async function refreshStatus() {
    let s;
    try {
      const r = await api("/api/status");
      if (!r.ok) throw new Error(String(r.status));
      s = await r.json();
    } catch (e) {
      $("state").textContent = "no answer";
      $("state").className = "state down";
      return;
    }
    $("state").textContent = s.running ? "running" : s.have ? "stopped" : "starting";
    $("state").className = "state" + (s.running ? " running" : "");
    setText("runtime", clockText(s.seconds));
    setText("st-in", String(s.in));
    setText("st-mixed", String(s.mixed));
    setText("st-stamped", String(s.stamped));
    setText("st-dropped", String(s.dropped));
    setText("st-speed", s.seconds > 0 ? (s.video / s.seconds).toFixed(2) + "\u00d7" : "\u2013");
    setText("st-video", s.video.toFixed(1) + " s");
    setText("st-sent", String(s.captionsSent));
    setText("st-received", String(s.captionsReceived));
    showOutputs(s.outputs);
    showSettings(s.settings);
    showCaptions(s.captions);
    if (s.hls) loadPlayer(s.hls, s.player);
  }

  refreshStatus();
  refreshPreview();
  setInterval(refreshStatus, 1000);
  setInterval(refreshPreview, 1000);
})();
