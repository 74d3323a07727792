// zul's engine: works out which backup files a retention policy keeps in the worst case,
// how big they are, and how much working space the busiest day needs. The page's form
// and its address (query parameters) hold the settings; every change recomputes.

// Under ziphost a later declaration replaces this one and the page offers its keys.
function isOffline() {
  return false;
}

var zul = (function () {
  var DAY_MS = 24 * 3600 * 1000;
  var METHODS = { 1: "incremental, weekly active full", 2: "forever incremental", 3: "reverse incremental" };
  // Query parameters in the order the shared address lists them.
  var PARAMS = ["m", "s", "r", "c", "d", "i", "dgr", "dgy", "dg", "re", "gaf", "g"];
  var DEFAULTS = { m: 1, s: 102400, r: 14, c: 50, d: 10, i: "D", dgr: 10, dgy: 1, dg: 0, re: 1,
                   gaf: 0, g: [0, 0, 0, 0], e: false };
  var ARCHIVE_KINDS = [
    { type: "W", name: "weekly", days: 7 },
    { type: "M", name: "monthly", days: 30 },
    { type: "Q", name: "quarterly", days: 91 },
    { type: "Y", name: "yearly", days: 365 }
  ];

  function round2(x) {
    return Math.round(x * 100) / 100;
  }

  function clampNumber(text, fallback, min, max) {
    var n = Number(text);
    if (text === null || text === "" || !isFinite(n)) return fallback;
    return Math.min(max, Math.max(min, n));
  }

  function parseArchiveCounts(text) {
    var parts = String(text).split(",");
    return [0, 1, 2, 3].map(function (k) {
      return Math.round(clampNumber(parts[k] === undefined ? "" : parts[k].trim(), 0, 0, 1000));
    });
  }

  // Settings from a query string; anything missing or unreadable takes its default.
  function parseSettings(search) {
    var q = new URLSearchParams(search);
    return {
      m: [1, 2, 3].indexOf(Number(q.get("m"))) >= 0 ? Number(q.get("m")) : DEFAULTS.m,
      s: clampNumber(q.get("s"), DEFAULTS.s, 1, 1e9),
      r: Math.round(clampNumber(q.get("r"), DEFAULTS.r, 1, 400)),
      c: clampNumber(q.get("c"), DEFAULTS.c, 0, 95),
      d: clampNumber(q.get("d"), DEFAULTS.d, 0, 100),
      i: q.get("i") === "W" ? "W" : DEFAULTS.i,
      dgr: clampNumber(q.get("dgr"), DEFAULTS.dgr, 0, 1000),
      dgy: clampNumber(q.get("dgy"), DEFAULTS.dgy, 0, 50),
      dg: q.get("dg") === "1" ? 1 : q.has("dg") ? 0 : DEFAULTS.dg,
      re: q.get("re") === "0" ? 0 : q.has("re") ? 1 : DEFAULTS.re,
      gaf: q.get("gaf") === "1" ? 1 : q.has("gaf") ? 0 : DEFAULTS.gaf,
      g: q.has("g") ? parseArchiveCounts(q.get("g")) : DEFAULTS.g.slice(),
      e: q.has("e")
    };
  }

  function settingsQuery(settings) {
    var parts = PARAMS.map(function (key) {
      var value = key === "g" ? settings.g.join(",") : String(settings[key]);
      return key + "=" + encodeURIComponent(value).replace(/%2C/g, ",");
    });
    if (settings.e) parts.push("e");
    return parts.join("&");
  }

  // The figures of one file, in MB and per cent.
  function DataStats(size, source, deltaPct, reductionPct, transferPct) {
    this.size = size;
    this.source = source;
    this.deltaPct = deltaPct;
    this.reductionPct = reductionPct;
    this.transferPct = transferPct;
  }
  DataStats.prototype.f = function () { return round2(this.size); };
  DataStats.prototype.s = function () { return round2(this.source); };
  DataStats.prototype.sd = function () { return round2(this.source * this.deltaPct / 100); };
  DataStats.prototype.c = function () { return this.reductionPct; };
  DataStats.prototype.t = function () { return this.transferPct; };
  DataStats.prototype.d = function () { return this.deltaPct; };

  // One backup file the policy keeps. type: F full, I incremental, R rollback,
  // W M Q Y archive fulls.
  function BackupFile(type, date, retention, stats) {
    this.type = type;
    this.date = date;
    this.retention = retention;
    this.stats = stats;
  }
  BackupFile.prototype.toSimpleRetentionString = function () { return this.retention; };
  BackupFile.prototype.fullfile = function () {
    return "repository/zul-job/" + moment(this.date).format("YYYY-MM-DD_HHmm") + "_" + this.type + ".zbk";
  };
  BackupFile.prototype.getDataStats = function () { return this.stats; };

  // The restore points of the chain, oldest first. The incremental method keeps a
  // whole week of extra points in the worst case: the oldest full stays until the
  // last incremental that needs it has expired.
  function chainFiles(st, sizes, newest) {
    var step = (st.i === "W" ? 7 : 1) * DAY_MS;
    var count = st.m === 1 ? st.r + 6 : st.r;
    var files = [];
    for (var k = 0; k < count; k++) {
      var point = count - k;
      var type = st.m === 1 ? (k % 7 === 0 ? "F" : "I") : st.m === 2 ? (k === 0 ? "F" : "I")
                                                        : (k === count - 1 ? "F" : "R");
      var full = type === "F";
      var retention = point > st.r ? "kept for chain" : "restore point " + point;
      var stats = new DataStats(full ? sizes.full : sizes.incremental, sizes.source,
                                full ? 100 : st.d, st.c, st.c);
      files.push(new BackupFile(type, new Date(newest - (point - 1) * step), retention, stats));
    }
    return files;
  }

  // Archive fulls are built synthetically from the chain (nothing transferred)
  // unless the policy asks for active fulls.
  function archiveFiles(st, sizes, newest) {
    var files = [];
    ARCHIVE_KINDS.forEach(function (kind, idx) {
      for (var k = st.g[idx]; k >= 1; k--) {
        var stats = new DataStats(sizes.full, sizes.source, 100, st.c, st.gaf ? st.c : 100);
        files.push(new BackupFile(kind.type, new Date(newest - k * kind.days * DAY_MS),
                                  kind.name + " " + k, stats));
      }
    });
    return files;
  }

  function BackupResult(files, workingSpace) {
    var total = files.reduce(function (sum, f) { return sum + f.stats.size; }, 0);
    this.files = files;
    this.worstCaseSize = round2(total);
    this.worstCaseDayWorkingSpace = round2(workingSpace);
    this.worstCaseSizeWithWorkingSpace = round2(total + workingSpace);
  }
  BackupResult.prototype.getWorstCaseFiles = function () { return this.files; };

  function compute(st) {
    var growth = st.dg ? Math.pow(1 + st.dgr / 100, st.dgy) : 1;
    var source = st.s * growth;
    var sizes = {
      source: source,
      full: source * (1 - st.c / 100),
      incremental: source * (st.d / 100) * (1 - st.c / 100)
    };
    var newest = new Date();
    newest.setHours(22, 0, 0, 0);
    var files = chainFiles(st, sizes, newest.getTime())
      .concat(archiveFiles(st, sizes, newest.getTime()))
      .sort(function (a, b) { return a.date - b.date; });
    // Merging or injecting a day's changes needs room for one incremental; a synthetic
    // archive full needs room for a whole full.
    var hasArchive = st.g.some(function (n) { return n > 0; });
    var working = st.re ? (st.m === 1 ? 0 : sizes.incremental) +
                          (hasArchive && !st.gaf ? sizes.full : 0) : 0;
    return new BackupResult(files, working);
  }

  return {
    METHODS: METHODS,
    parseSettings: parseSettings,
    settingsQuery: settingsQuery,
    compute: compute
  };
})();

var zulState = { settings: zul.parseSettings(window.location.search), backupResult: null };
zulState.backupResult = zul.compute(zulState.settings);

// The current settings and their result.
function GUIStateVariables() {
  return zulState;
}

// The address of the current view, to share or to reopen it.
function getExportStr() {
  return window.location.origin + window.location.pathname + "?" + zul.settingsQuery(zulState.settings);
}

// The page: the form mirrors the settings, the table and summary mirror the result.
$(function () {
  var form = $("#settings");

  function fillForm(st) {
    ["m", "s", "r", "c", "d", "i", "dgr", "dgy"].forEach(function (key) {
      form.find("[name=" + key + "]").val(String(st[key]));
    });
    ["dg", "re", "gaf", "e"].forEach(function (key) {
      form.find("[name=" + key + "]").prop("checked", !!st[key]);
    });
    form.find("[name=g]").val(st.g.join(","));
  }

  function readForm() {
    var q = new URLSearchParams();
    ["m", "s", "r", "c", "d", "i", "dgr", "dgy", "g"].forEach(function (key) {
      q.set(key, form.find("[name=" + key + "]").val());
    });
    ["dg", "re", "gaf"].forEach(function (key) {
      q.set(key, form.find("[name=" + key + "]").prop("checked") ? "1" : "0");
    });
    if (form.find("[name=e]").prop("checked")) q.set("e", "");
    return zul.parseSettings(q.toString());
  }

  function cell(text) {
    return $("<td>").text(text);
  }

  function render() {
    var st = zulState.settings;
    var result = zulState.backupResult;
    var rows = result.getWorstCaseFiles().map(function (file) {
      var stats = file.getDataStats();
      var row = $("<tr>").toggleClass("archive", /[WMQY]/.test(file.type)).append(
        cell(file.toSimpleRetentionString()), cell(file.type), cell(file.fullfile()), cell(stats.f()));
      if (st.e) {
        row.append(cell(stats.s()), cell(stats.sd()), cell(stats.c()), cell(stats.t()), cell(stats.d()));
      }
      return row;
    });
    $("#files th").slice(4).toggle(st.e);
    $("#files tbody").empty().append(rows);
    $("#size").text(result.worstCaseSize + " MB");
    $("#workspace").text(result.worstCaseDayWorkingSpace + " MB");
    $("#total").text(result.worstCaseSizeWithWorkingSpace + " MB");
    $("#share").text(getExportStr()).attr("href", getExportStr());
    $("#mode").text(zul.METHODS[st.m] + ", " + result.getWorstCaseFiles().length + " files");
  }

  function update() {
    zulState.settings = readForm();
    zulState.backupResult = zul.compute(zulState.settings);
    window.history.replaceState(null, "", "?" + zul.settingsQuery(zulState.settings));
    render();
  }

  $("body").toggleClass("offline", isOffline());
  fillForm(zulState.settings);
  form.on("input change", update);
  form.on("submit", function (event) { event.preventDefault(); });
  render();
});
