// The glue between the server and epub.js: the book comes from the folder named by the "epub"
// query parameter, the reading position lives in the page's own query ("cfi"), and closing the
// page tells the server, which keeps that query for the next visit.
(function () {
  "use strict";
  var params = new URLSearchParams(window.location.search);
  var epub = (params.get("epub") || "").replace(/^[\s/]+|[\s/]+$/g, "");
  var bookUid = epub.split("/").pop();
  var status = document.getElementById("status");

  var book = ePub(epub + "/", { openAs: "directory" });
  var rendition = book.renderTo("viewer", { flow: "scrolled-doc", width: "100%", height: "100%" });
  rendition.display(params.get("cfi") || undefined);

  rendition.on("relocated", function (location) {
    var query = new URLSearchParams(window.location.search);
    query.set("cfi", location.start.cfi);
    window.history.replaceState(null, "", "?" + query.toString());
    document.body.setAttribute("data-position", location.start.cfi);
    status.textContent = "Section " + (location.start.index + 1);
  });

  function next() { rendition.next(); }
  function previous() { rendition.prev(); }
  function onKey(event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === "ArrowRight") next();
    else if (event.key === "ArrowLeft") previous();
  }
  document.getElementById("next-section").addEventListener("click", next);
  document.getElementById("previous-section").addEventListener("click", previous);
  document.addEventListener("keydown", onKey);
  rendition.on("keydown", onKey);

  var closed = false;
  window.addEventListener("pagehide", function () {
    if (closed) return;
    closed = true;
    fetch("close_epub", {
      method: "DELETE",
      keepalive: true,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        book_uid: bookUid,
        position_url: encodeURIComponent(window.location.search)
      })
    });
  });
})();
