

// ziphost's add-on. It is served right after the bytes of pureengine.js, as the last
// part of that script, and gives the page four keys: c exports the current results as
// CSV, j as JSON, q stops ziphost, O opens the preset view. Exports go to
// /offlinehandler, which stores each body exactly as it arrives.
//
// Keep this file plain ASCII and beginning with two line feeds: the build refuses it
// otherwise, because pureengine.js need not end with a line end.

// Tells the page it runs under ziphost. As a declaration at the end of the script it
// wins over any isOffline the page itself declares earlier in pureengine.js.
function isOffline() {
  return true;
}

$(document).ready(function () {
  // Root-relative, so the request reaches the host and port that served the page.
  var ENDPOINT = "/offlinehandler";
  var PRESET_VIEW = "/?m=3&s=102400&r=5&c=50&d=10&i=D&dgr=10&dgy=1&dg=0&re=1&gaf=0&g=6,12,8,3&e";
  var SPINNER_OPTIONS = {
    lines: 13,
    length: 28,
    width: 14,
    radius: 42,
    scale: 1,
    corners: 1,
    color: "#000",
    opacity: 0.25,
    rotate: 0,
    direction: 1,
    speed: 1,
    trail: 60,
    fps: 20,
    zIndex: 2e9,
    className: "spinner",
    top: "50%",
    left: "50%",
    shadow: false,
    hwaccel: false,
    position: "absolute"
  };

  function timestamp() {
    return moment().format("YYYYMMDDHHmmss");
  }

  // Asks for the export's file name. Gives null when the user cancels; an empty
  // answer keeps the default name.
  function askName(message, defaultName) {
    var answer = prompt(message, defaultName);
    if (answer === null) {
      return null;
    }
    return { typed: answer, name: answer === "" ? defaultName : answer };
  }

  // Posts an export. No content type of our own: the browser labels the text body
  // itself, and the endpoint stores the bytes as they come.
  function postExport(action, name, body) {
    return $.ajax({
      url: ENDPOINT,
      type: "POST",
      headers: { "X-Action": action, "X-Savefile": utf8Bytes(name) },
      data: body,
      processData: false,
      contentType: false,
      dataType: "text"
    });
  }

  // The UTF-8 bytes of `text`, one character per byte. A header value goes out one byte
  // per character and only characters up to U+00FF are allowed in it, so a typed name
  // would otherwise go out in Latin-1 (which the endpoint cannot tell from UTF-8) or,
  // holding anything beyond, not at all.
  function utf8Bytes(text) {
    return unescape(encodeURIComponent(text));
  }

  // A field as an array join writes it (undefined and null empty, numbers in their
  // shortest form), quoted only when it holds a comma, a quote or a line end, so
  // that every CSV reader keeps the columns of the row.
  function csvField(value) {
    var text = value === undefined || value === null ? "" : String(value);
    return /[",\r\n]/.test(text) ? quoted(text) : text;
  }

  function quoted(text) {
    return '"' + text.replace(/"/g, '""') + '"';
  }

  function exportCsv() {
    var result = GUIStateVariables().backupResult;
    var files = result.getWorstCaseFiles();
    var exportStr = getExportStr();
    var answer = askName("Define CSV export name", "zulout-" + timestamp() + ".csv");
    if (answer === null) {
      return;
    }

    var lines = ["#," + quoted(String(exportStr))];
    for (var i = 0; i < files.length; i++) {
      var file = files[i];
      var stats = file.getDataStats();
      var retention = file.toSimpleRetentionString();
      var fullfile = file.fullfile();
      lines.push([retention, fullfile, stats.f()].map(csvField).join(","));
    }
    lines.push(["", "Workspace", result.worstCaseDayWorkingSpace].map(csvField).join(","));

    postExport("savecsv", answer.name, lines.join("\r\n"))
      .done(function (reply) {
        alert("Exported to CSV : " + reply);
      })
      .fail(function (xhr) {
        // No reply at all (ziphost has stopped) stays silent, as it always was.
        if (xhr.status !== 0) {
          alert("CSV export failed : " + xhr.responseText);
        }
      });
  }

  // The members are added in the order the export's readers expect; JSON.stringify
  // keeps that order, leaves undefined members out and writes non-finite numbers
  // as null.
  function exportJson() {
    var result = GUIStateVariables().backupResult;
    var files = result.getWorstCaseFiles();
    var datestamp = timestamp();
    var answer = askName("Define JSON export name", "zulout-" + datestamp + ".json");
    if (answer === null) {
      return;
    }

    var record = { srcurl: getExportStr(), datestamp: datestamp, origfname: answer.typed };
    var fileRecords = [];
    for (var i = 0; i < files.length; i++) {
      var file = files[i];
      var stats = file.getDataStats();
      fileRecords.push({
        retention: file.toSimpleRetentionString(),
        backuptype: file.type,
        filename: file.fullfile(),
        filesize: stats.f(),
        source: stats.s(),
        sourcedelta: stats.sd(),
        compression: stats.c(),
        transferCompression: stats.t(),
        delta: stats.d()
      });
    }
    record.workspace = result.worstCaseDayWorkingSpace;
    record.size = result.worstCaseSize;
    record.sizeandworkspace = result.worstCaseSizeWithWorkingSpace;
    record.files = fileRecords;

    // The veil stays up until the reply comes, which for a JSON export is only after
    // the post-export script has run.
    var overlay = document.getElementById("overlay");
    $(overlay).show();
    var spinner = new Spinner(SPINNER_OPTIONS).spin(overlay);

    postExport("savejson", answer.name, JSON.stringify(record))
      .done(function (reply) {
        alert(reply);
      })
      .fail(function (xhr) {
        alert(xhr.responseText ? "error : " + xhr.responseText : "error");
      })
      .always(function () {
        spinner.stop();
        $(overlay).hide();
      });
  }

  function stopServer() {
    $.ajax({ url: ENDPOINT, type: "GET", headers: { "X-Action": "stop" }, dataType: "text" })
      .done(function () {
        alert("Stopping");
      });
  }

  // Where the user types, the keys are the user's text, not commands.
  function isEditable(element) {
    return /^(INPUT|TEXTAREA|SELECT)$/.test(element.tagName) || element.isContentEditable === true;
  }

  // The character code decides, outside editable elements; the key's character still
  // reaches the page.
  $(document).keypress(function (event) {
    if (isEditable(event.target)) {
      return;
    }
    if (event.which == 99) {
      exportCsv();
    } else if (event.which == 106) {
      exportJson();
    } else if (event.which == 113) {
      stopServer();
    } else if (event.which == 79) {
      window.location = PRESET_VIEW;
    }
  });
});
