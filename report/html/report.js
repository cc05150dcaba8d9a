// The report's viewer: reads the data that tavorin wrote into the page and shows it as a tree of
// directory pairs that folds, with filters by state and a search over the paths. Only the rows
// in view are in the document, so that a report of any size opens at once. Names reach the
// document through textContent alone.
(function () {
  "use strict";

  var STATES = ["left", "right", "differ", "same"];
  var WORDS = ["left only", "right only", "differs", "same"];
  var ROW = 24;  // a row's height in pixels: --row in the style
  var MARGIN = 40;  // rows made beyond each edge of the view
  var FIRST_ROWS = 1000;  // levels are unfolded at first while the rows stay within this

  function byId(id) { return document.getElementById(id); }

  // The JSON of a data element: null when it is empty, undefined when it does not parse.
  function readData(id) {
    var element = byId(id);
    var text = element ? element.textContent : "";
    if (!/\S/.test(text)) return null;
    try {
      return JSON.parse(text);
    } catch (e) {
      return undefined;
    }
  }

  // --- names ------------------------------------------------------------------------------
  // A name is a string, or (not UTF-8) an array of strings and bytes (numbers).

  var SPECIAL = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;

  function hex(n, width) {
    var s = n.toString(16).toUpperCase();
    while (s.length < width) s = "0" + s;
    return s;
  }

  // How a character that would not show, or would reorder the text around it, is written.
  function escaped(c) {
    if (c === "\t") return "\\t";
    if (c === "\n") return "\\n";
    if (c === "\r") return "\\r";
    return "\\u" + hex(c.charCodeAt(0), 4);
  }

  function byteText(b) { return "\\x" + hex(b, 2); }

  // The name as one line of text, as the page shows it.
  function nameText(name) {
    if (typeof name === "string") return name.replace(SPECIAL, escaped);
    var out = "";
    for (var i = 0; i < name.length; i++)
      out += typeof name[i] === "number" ? byteText(name[i]) : name[i].replace(SPECIAL, escaped);
    return out;
  }

  // The exact bytes of a name, in base64 (as path_bytes of --format=json).
  function nameBase64(name) {
    var binary = "";
    for (var i = 0; i < name.length; i++) {
      if (typeof name[i] === "number") {
        binary += String.fromCharCode(name[i]);
      } else {
        var bytes = new TextEncoder().encode(name[i]);
        for (var j = 0; j < bytes.length; j++) binary += String.fromCharCode(bytes[j]);
      }
    }
    return btoa(binary);
  }

  function escapeSpan(text, why) {
    var span = document.createElement("span");
    span.className = "esc";
    span.textContent = text;
    span.title = why;
    return span;
  }

  function appendText(element, text) {
    var last = 0;
    SPECIAL.lastIndex = 0;
    for (var m; (m = SPECIAL.exec(text)) !== null;) {
      if (m.index > last) element.appendChild(document.createTextNode(text.slice(last, m.index)));
      element.appendChild(escapeSpan(escaped(m[0]), "the character U+" + hex(m[0].charCodeAt(0), 4)));
      last = m.index + 1;
    }
    if (last < text.length) element.appendChild(document.createTextNode(text.slice(last)));
  }

  // Writes a name into element: text as text, each byte that is not UTF-8 and each character
  // that would not show as a marked escape; the exact bytes in the title where not UTF-8.
  function putName(element, name) {
    if (typeof name === "string") {
      appendText(element, name);
      element.title = nameText(name);
      return;
    }
    for (var i = 0; i < name.length; i++) {
      if (typeof name[i] === "number")
        element.appendChild(escapeSpan(byteText(name[i]), "the byte " + hex(name[i], 2) + ", not part of a UTF-8 character"));
      else appendText(element, name[i]);
    }
    element.title = nameText(name) + "\nnot UTF-8; its bytes in base64: " + nameBase64(name);
  }

  // --- numbers and times ------------------------------------------------------------------

  function grouped(value) {
    var s = String(value), sign = "";
    if (s.charAt(0) === "-") { sign = "-"; s = s.slice(1); }
    var out = "";
    while (s.length > 3) {
      out = "," + s.slice(-3) + out;
      s = s.slice(0, -3);
    }
    return sign + s + out;
  }

  function two(n) { return (n < 10 ? "0" : "") + n; }

  // A time stamp (seconds since 1970 UTC) in this browser's time zone.
  function timeText(t) {
    if (t === null || t === undefined) return "\u2014";
    var date = typeof t === "number" ? new Date(t * 1000) : null;
    if (!date || isNaN(date.getTime())) return String(t) + " s";
    return date.getFullYear() + "-" + two(date.getMonth() + 1) + "-" + two(date.getDate()) + " " +
           two(date.getHours()) + ":" + two(date.getMinutes()) + ":" + two(date.getSeconds());
  }

  function timeTitle(t) {
    if (t === null || t === undefined) return "no time stamp";
    var date = typeof t === "number" ? new Date(t * 1000) : null;
    var utc = date && !isNaN(date.getTime()) ? date.toISOString().replace(".000Z", "Z") + ", " : "";
    return utc + t + " seconds since 1970-01-01 UTC";
  }

  // --- the data -----------------------------------------------------------------------------

  var head = readData("report-head");
  var rows = readData("report-rows");
  var end = readData("report-end");
  var problems = [];
  if (!head || !Array.isArray(rows)) {
    problems.push("This report cannot be read: the file is incomplete or damaged.");
    head = head || { roots: ["?", "?"], words: [] };
    rows = Array.isArray(rows) ? rows : [];
  }
  if (!end) problems.push("This report is incomplete: the run that wrote it did not finish.");

  // Folders are the directory pairs; a folder comes before every folder inside it.
  var folders = [];
  function addFolder(parent, name) {
    var f = { name: name, parent: parent, depth: parent < 0 ? 0 : folders[parent].depth + 1,
              kids: [], entries: [], byName: new Map(), open: false, counts: [0, 0, 0, 0],
              shown: 0, lower: "" };
    folders.push(f);
    if (parent >= 0) {
      folders[parent].kids.push(folders.length - 1);
      folders[parent].byName.set(nameKey(name), folders.length - 1);
    }
    return folders.length - 1;
  }
  // One key per name: a string apart from the pieces of a name that is not UTF-8, whatever
  // either holds.
  function nameKey(name) { return typeof name === "string" ? "s" + name : "p" + JSON.stringify(name); }
  addFolder(-1, "");
  folders[0].open = true;

  // Entries, by index: name, state, the two sides and the folder.
  var eName = [], eState = [], eLeft = [], eRight = [], eFolder = [];
  var listed = [0, 0, 0, 0];
  var at = 0;
  for (var r = 0; r < rows.length; r++) {
    var row = rows[r];
    if (!Array.isArray(row)) {
      for (var up = row.u | 0; up > 0 && at > 0; up--) at = folders[at].parent;
      var path = row.d || [];
      for (var c = 0; c < path.length; c++) {
        var next = folders[at].byName.get(nameKey(path[c]));
        at = next === undefined ? addFolder(at, path[c]) : next;
      }
      continue;
    }
    var state = row[1] | 0;
    folders[at].entries.push(eName.length);
    eName.push(row[0]);
    eState.push(state);
    eLeft.push(row[2]);
    eRight.push(row[3]);
    eFolder.push(at);
    listed[state]++;
  }
  var total = eName.length;

  // --- what is shown ------------------------------------------------------------------------

  var show = [true, true, true, true];
  var query = "";
  var matches = null;  // with a query: per entry, whether its path holds it
  var lowerNames = null;  // each entry's name as shown, in lower case, made at the first search
  var savedOpen = null;  // the folding before a search unfolded what it found

  // Per entry, whether its path below the operands (as shown, in lower case) holds q. A
  // folder's path holds it where its parent's does, or where q ends in the folder's own name
  // and the "/" after it: the last q.length - 1 characters before those are all that can take
  // part, so no path is ever made whole, however deep the tree.
  function findMatches(q) {
    if (!lowerNames) {
      lowerNames = new Array(total);
      for (var n = 0; n < total; n++) lowerNames[n] = nameText(eName[n]).toLowerCase();
      for (var g = 1; g < folders.length; g++) folders[g].lower = nameText(folders[g].name).toLowerCase();
    }
    var keep = q.length - 1;
    var hit = new Uint8Array(folders.length), tail = new Array(folders.length);
    tail[0] = "";
    for (var i = 1; i < folders.length; i++) {
      var p = folders[i].parent, text = tail[p] + folders[i].lower + "/";
      hit[i] = hit[p] || text.indexOf(q) >= 0 ? 1 : 0;
      tail[i] = keep > 0 ? text.slice(-keep) : "";
    }
    var found = new Uint8Array(total);
    for (var e = 0; e < total; e++) {
      var f = eFolder[e];
      found[e] = hit[f] || (tail[f] + lowerNames[e]).indexOf(q) >= 0 ? 1 : 0;
    }
    return found;
  }

  function entryShown(i) { return show[eState[i]] && (matches === null || matches[i]); }

  // Counts in each folder the entries shown in it and below it.
  function recount() {
    for (var i = 0; i < folders.length; i++) folders[i].counts = [0, 0, 0, 0];
    for (var e = 0; e < total; e++)
      if (entryShown(e)) folders[eFolder[e]].counts[eState[e]]++;
    for (var j = folders.length - 1; j > 0; j--) {
      var f = folders[j], p = folders[f.parent].counts;
      for (var s = 0; s < 4; s++) p[s] += f.counts[s];
    }
    for (var k = 0; k < folders.length; k++) {
      var n = folders[k].counts;
      folders[k].shown = n[0] + n[1] + n[2] + n[3];
    }
  }

  // The rows in order: a folder as -(index + 1), an entry as its index. Each folder shows its
  // folders first, then its entries.
  var list = [];
  function flatten() {
    list = [];
    var stack = [{ f: 0, k: 0 }];
    while (stack.length > 0) {
      var top = stack[stack.length - 1], f = folders[top.f];
      if (top.k < f.kids.length) {
        var kid = f.kids[top.k++];
        if (folders[kid].shown === 0) continue;
        list.push(-(kid + 1));
        if (folders[kid].open) stack.push({ f: kid, k: 0 });
        continue;
      }
      for (var i = 0; i < f.entries.length; i++)
        if (entryShown(f.entries[i])) list.push(f.entries[i]);
      stack.pop();
    }
  }

  // Rows a folder adds when it is unfolded.
  function rowsOf(i) {
    var f = folders[i], n = 0;
    for (var k = 0; k < f.kids.length; k++) if (folders[f.kids[k]].shown > 0) n++;
    for (var e = 0; e < f.entries.length; e++) if (entryShown(f.entries[e])) n++;
    return n;
  }

  // At first, whole levels are unfolded while the rows stay within FIRST_ROWS.
  function unfoldFirstLevels() {
    var rowsNow = rowsOf(0), level = [0];
    while (level.length > 0) {
      var next = [], extra = 0;
      for (var i = 0; i < level.length; i++) {
        var kids = folders[level[i]].kids;
        for (var k = 0; k < kids.length; k++) {
          if (folders[kids[k]].shown === 0) continue;
          next.push(kids[k]);
          extra += rowsOf(kids[k]);
        }
      }
      if (next.length === 0 || rowsNow + extra > FIRST_ROWS) return;
      for (var j = 0; j < next.length; j++) folders[next[j]].open = true;
      rowsNow += extra;
      level = next;
    }
  }

  // --- rows -------------------------------------------------------------------------------

  var tree = byId("tree"), spacer = byId("spacer");
  var current = 0;  // the row with the keyboard's focus, a position in list

  function span(cls, text) {
    var s = document.createElement("span");
    s.className = cls;
    if (text !== undefined) s.textContent = text;
    return s;
  }

  function indent(element, depth) {
    element.style.paddingLeft = (0.5 + 1.25 * Math.min(depth, 40)) + "em";
  }

  // A side's size cell and time cell; other is the other side, to mark what differs.
  function sideCells(row, side, other) {
    var size = span("size"), time = span("time");
    if (!side) {
      size.className += " absent";
      time.className += " absent";
      row.appendChild(size);
      row.appendChild(time);
      return;
    }
    var type = side.length > 2 ? side[2] : 0;
    if (type === 1) size.textContent = "<dir>";
    else if (type === 3) size.textContent = "<other>";
    else if (type === 2) {
      size.appendChild(document.createTextNode("\u2192 "));
      putName(size, side[3]);
      size.title = "a link to " + size.title;
    } else {
      size.textContent = grouped(side[0]);
      size.title = grouped(side[0]) + " bytes";
    }
    time.textContent = timeText(side[1]);
    time.title = timeTitle(side[1]);
    if (other && type === 0 && (other.length > 2 ? other[2] : 0) === 0 && String(side[0]) !== String(other[0]))
      size.className += " delta";
    if (other && head.time && typeof side[1] === "number" && typeof other[1] === "number" &&
        Math.abs(side[1] - other[1]) >= 2)
      time.className += " delta";
    row.appendChild(size);
    row.appendChild(time);
  }

  function makeRow(position) {
    var item = list[position];
    var row = document.createElement("div");
    row.id = "row-" + position;
    row.setAttribute("role", "treeitem");
    row.style.top = position * ROW + "px";
    var name = span("name");
    if (item < 0) {
      var index = -item - 1, f = folders[index];
      row.className = "row folder";
      row.setAttribute("aria-level", String(f.depth));
      row.setAttribute("aria-expanded", f.open ? "true" : "false");
      indent(name, f.depth - 1);
      name.appendChild(span("twisty", f.open ? "\u25be" : "\u25b8"));
      var label = span("label");
      putName(label, f.name);
      label.appendChild(document.createTextNode("/"));
      name.appendChild(label);
      row.appendChild(name);
      var sum = span("sum");
      for (var s = 0; s < 4; s++) {
        if (f.counts[s] === 0) continue;
        var word = s === 2 && f.counts[s] !== 1 ? "differ" : WORDS[s];
        sum.appendChild(span("tag s-" + STATES[s], grouped(f.counts[s]) + " " + word));
      }
      row.appendChild(sum);
    } else {
      var state = eState[item], left = eLeft[item], right = eRight[item];
      row.className = "row entry s-" + STATES[state];
      row.setAttribute("aria-level", String(folders[eFolder[item]].depth + 1));
      indent(name, folders[eFolder[item]].depth);
      name.appendChild(span("twisty"));
      var text = span("label");
      putName(text, eName[item]);
      name.appendChild(text);
      row.appendChild(name);
      sideCells(row, left, state === 2 ? right : null);
      row.appendChild(span("badge s-" + STATES[state], WORDS[state]));
      sideCells(row, right, state === 2 ? left : null);
    }
    if (position === current) row.className += " current";
    row.setAttribute("aria-selected", position === current ? "true" : "false");
    return row;
  }

  var drawn = -1, drawnTo = -1;
  function render(force) {
    var height = tree.clientHeight || 600;
    var from = Math.max(0, Math.floor(tree.scrollTop / ROW) - MARGIN);
    var to = Math.min(list.length, Math.ceil((tree.scrollTop + height) / ROW) + MARGIN);
    if (!force && from === drawn && to === drawnTo) return;
    drawn = from;
    drawnTo = to;
    spacer.style.height = list.length * ROW + "px";
    var fragment = document.createDocumentFragment();
    for (var i = from; i < to; i++) fragment.appendChild(makeRow(i));
    spacer.replaceChildren(fragment);
    if (list.length > 0) tree.setAttribute("aria-activedescendant", "row-" + current);
    else tree.removeAttribute("aria-activedescendant");
  }

  var pending = false;
  tree.addEventListener("scroll", function () {
    if (pending) return;
    pending = true;
    requestAnimationFrame(function () {
      pending = false;
      render(false);
    });
  });
  window.addEventListener("resize", function () { render(true); });

  function updateShown() {
    var n = folders[0].shown;
    var text = "Showing " + grouped(n) + " of " + grouped(total) + " entries";
    if (query) text += " whose path holds \u201c" + query + "\u201d";
    byId("shown").textContent = text + ".";
    var empty = byId("empty");
    if (list.length === 0 && !empty) {
      empty = document.createElement("p");
      empty.id = "empty";
      empty.className = "empty";
      empty.textContent = total === 0 ? "Nothing was reported: no entry differs or exists on one side only." : "No entry is shown: change the search or the states to show.";
      tree.after(empty);
    } else if (list.length > 0 && empty) {
      empty.remove();
    }
  }

  // Lays the rows out again, keeping the keyboard's place on the same row where it is still
  // shown (else on its folder, or the nearest row).
  function refresh(keep) {
    var item = keep === undefined ? list[current] : keep;
    flatten();
    var known = item !== undefined && item !== null;
    var at = known ? list.indexOf(item) : -1;
    if (at < 0 && known && item >= 0) at = list.indexOf(-(eFolder[item] + 1));
    current = at >= 0 ? at : Math.min(current, Math.max(0, list.length - 1));
    render(true);
    updateShown();
  }

  function folderAt(position) {
    var item = list[position];
    return item !== undefined && item < 0 ? -item - 1 : -1;
  }

  function toggle(position, open) {
    var index = folderAt(position);
    if (index < 0) return;
    var f = folders[index];
    var wanted = open === undefined ? !f.open : open;
    if (wanted === f.open) return;
    f.open = wanted;
    refresh(list[position]);
  }

  function scrollIntoView(position) {
    var top = position * ROW, height = tree.clientHeight;
    if (top < tree.scrollTop) tree.scrollTop = top;
    else if (top + ROW > tree.scrollTop + height) tree.scrollTop = top + ROW - height;
  }

  function moveTo(position) {
    if (list.length === 0) return;
    current = Math.max(0, Math.min(list.length - 1, position));
    scrollIntoView(current);
    render(true);
  }

  tree.addEventListener("keydown", function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    var page = Math.max(1, Math.floor(tree.clientHeight / ROW) - 1);
    var index = folderAt(current);
    switch (event.key) {
      case "ArrowDown": moveTo(current + 1); break;
      case "ArrowUp": moveTo(current - 1); break;
      case "PageDown": moveTo(current + page); break;
      case "PageUp": moveTo(current - page); break;
      case "Home": moveTo(0); break;
      case "End": moveTo(list.length - 1); break;
      case "Enter":
      case " ":
        toggle(current);
        break;
      case "ArrowRight":
        if (index >= 0 && !folders[index].open) toggle(current, true);
        else if (index >= 0) moveTo(current + 1);
        break;
      case "ArrowLeft":
        if (index >= 0 && folders[index].open) {
          toggle(current, false);
        } else {
          var item = list[current];
          var parent = item < 0 ? folders[index].parent : eFolder[item];
          if (parent > 0) moveTo(list.indexOf(-(parent + 1)));
        }
        break;
      default:
        return;
    }
    event.preventDefault();
  });

  tree.addEventListener("click", function (event) {
    var row = event.target.closest(".row");
    if (!row) return;
    var position = Number(row.id.slice(4));
    current = position;
    if (folderAt(position) >= 0) toggle(position);
    else render(true);
    tree.focus({ preventScroll: true });
  });

  // --- the controls -----------------------------------------------------------------------

  STATES.forEach(function (name, s) {
    var box = byId("show-" + name);
    box.addEventListener("change", function () {
      show[s] = box.checked;
      recount();
      refresh();
    });
  });

  function setQuery(text) {
    var q = text.trim().toLowerCase();
    if (q === query) return;
    if (q && !query) {
      savedOpen = folders.map(function (f) { return f.open; });
    }
    query = q;
    matches = q ? findMatches(q) : null;
    recount();
    if (q) {
      for (var j = 0; j < folders.length; j++) if (folders[j].shown > 0) folders[j].open = true;
    } else if (savedOpen) {
      for (var k = 0; k < folders.length; k++) folders[k].open = savedOpen[k];
      savedOpen = null;
    }
    tree.scrollTop = 0;
    current = 0;
    refresh(null);
  }

  var searchTimer = 0;
  var search = byId("search");
  search.addEventListener("input", function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(function () { setQuery(search.value); }, 120);
  });
  search.addEventListener("keydown", function (event) {
    if (event.key !== "Enter") return;
    clearTimeout(searchTimer);
    setQuery(search.value);
  });

  function foldAll(open) {
    for (var i = 1; i < folders.length; i++) folders[i].open = open;
    refresh();
  }
  byId("unfold-all").addEventListener("click", function () { foldAll(true); });
  byId("fold-all").addEventListener("click", function () { foldAll(false); });

  // --- the header -------------------------------------------------------------------------

  function putHeader() {
    var roots = head.roots || ["", ""];
    putName(byId("root-left"), roots[0]);
    putName(byId("root-right"), roots[1]);
    document.title = "tavorin: " + nameText(roots[0]) + " \u2194 " + nameText(roots[1]);
    byId("title").textContent = "Comparison of " + nameText(roots[0]) + " and " + nameText(roots[1]);
    var how = head.content ? "by size and contents" : head.time ? "by size and time stamp" : "by size (time stamps ignored)";
    var zone = "";
    try { zone = Intl.DateTimeFormat().resolvedOptions().timeZone || ""; } catch (e) { zone = ""; }
    byId("settings").textContent = "Compared " + how + (head.recursive ? ", with the sub-directories both sides have" : ", top level only") +
        ". Times in this browser's time zone" + (zone ? " (" + zone + ")" : "") + "." +
        (head.version ? " Written by " + nameText(head.version) + "." : "");
    var words = head.words || [];
    if (words.length > 0) {
      var line = byId("words");
      line.appendChild(document.createTextNode("Options: "));
      for (var w = 0; w < words.length; w++) {
        var code = document.createElement("code");
        putName(code, words[w]);
        line.appendChild(code);
      }
      line.hidden = false;
    }
    var tally = end && end.tally ? end.tally : null;
    STATES.forEach(function (name, s) {
      var n = tally ? tally[name] : listed[s];
      var text = grouped(n);
      if (tally && listed[s] !== n) text += " (" + grouped(listed[s]) + " listed)";
      byId("count-" + name).textContent = text;
    });
    if (end && end.unreadable > 0)
      problems.push(grouped(end.unreadable) + (end.unreadable === 1 ? " entry, directory or file" : " entries, directories or files") +
                    " could not be read; the messages of the run name them.");
    if (problems.length > 0) {
      var alert = byId("alert");
      alert.textContent = problems.join(" ");
      alert.hidden = false;
    }
  }

  putHeader();
  recount();
  unfoldFirstLevels();
  byId("loading").remove();
  refresh(null);
  performance.mark("report-shown");
  document.documentElement.setAttribute("data-report", "shown");
  // The rows are drawn two frames later: the bench times the page's opening to there.
  requestAnimationFrame(function () {
    requestAnimationFrame(function () { performance.mark("report-drawn"); });
  });
})();
