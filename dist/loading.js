// Shows a failure when the URL fragment carries an error record:
// "#error=" followed by percent-encoded JSON {title, body, link?, log?}.
// Runs at load and on every fragment change. Every text is set as plain
// text: the record comes from a URL and must never become markup.
"use strict";

function render() {
  const marker = "#error=";
  const at = window.location.hash.indexOf(marker);
  if (at < 0) return;

  let record;
  try {
    record = JSON.parse(decodeURIComponent(window.location.hash.slice(at + marker.length)));
  } catch (e) {
    record = null;
  }
  // Anything but a JSON object counts as a broken record.
  if (record === null || typeof record !== "object") {
    record = { title: "Quillmoor stopped", body: "" };
  }
  const text = (value) => (typeof value === "string" ? value : "");

  document.body.classList.add("failed");
  document.getElementById("status").textContent = "The Orvanta is not running.";
  document.getElementById("err-title").textContent = text(record.title) || "Quillmoor stopped";

  // Replacing the text also drops a link left by an earlier record.
  const body = document.getElementById("err-body");
  body.textContent = text(record.body);
  const link = record.link;
  if (link !== null && typeof link === "object") {
    const a = document.createElement("a");
    a.href = text(link.url);
    a.target = "_blank";
    a.rel = "noreferrer";
    a.textContent = text(link.label);
    body.append(" ", a);
  }

  const log = document.getElementById("err-log");
  log.textContent = text(record.log);
  log.hidden = log.textContent === "";
}

render();
window.addEventListener("hashchange", render);
