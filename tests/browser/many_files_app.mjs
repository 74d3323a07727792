// An application of 300 files, as a page of a real app loads them: 100 scripts, 100 style
// sheets and 100 images of about 8 KB each, 2.4 MB in all, below one index page. Every
// file carries the version it was made for in bytes of their own, at the same place and
// with the same length in every version, so a reply of an older version has the size of
// the newer one and only its bytes tell them apart.
//
//   node many_files_app.mjs DIR [VERSION]   writes the files into DIR (made if missing)
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

export const FILES_OF_EACH_KIND = 100;
const FILE_BYTES = 8000;
const IMAGE_SIDE = 50; // 50 x 52 pixels of noise: deflate keeps about 8 KB of them
const IMAGE_ROWS = 52;

const pad3 = (i) => String(i).padStart(3, "0");
export const scriptName = (i) => `s${pad3(i)}.js`;
export const sheetName = (i) => `c${pad3(i)}.css`;
export const imageName = (i) => `i${pad3(i)}.png`;

// A repeatable stream of 32-bit numbers for `seed`.
function numbers(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) >>> 0;
  };
}

// Words of letters up to `bytes` long, for the comments that give a file its size.
function filler(seed, bytes) {
  const next = numbers(seed);
  let text = "";
  while (text.length < bytes) {
    const length = 2 + (next() % 9);
    for (let i = 0; i < length; i++) text += String.fromCharCode(97 + (next() % 26));
    text += next() % 12 === 0 ? "\n" : " ";
  }
  return text.slice(0, bytes);
}

function script(i, version) {
  const code = `window.versions = window.versions || {};\nwindow.versions["${scriptName(i)}"] = ${version};\n`;
  return `${code}/*\n${filler(i * 7919 + version, FILE_BYTES - code.length - 6)}\n*/\n`;
}

// Sheet i gives the elements of class m<i> the version as their CSS order.
function sheet(i, version) {
  const rule = `.m${pad3(i)} { order: ${version}; }\n`;
  return `${rule}/*\n${filler(i * 104729 + version, FILE_BYTES - rule.length - 6)}\n*/\n`;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A PNG of coloured noise, other noise for every image and version.
function image(i, version) {
  const next = numbers(i * 15485863 + version);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(IMAGE_SIDE, 0);
  header.writeUInt32BE(IMAGE_ROWS, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, deflate, no filter method, no interlace
  const rowBytes = 1 + IMAGE_SIDE * 3;
  const pixels = Buffer.alloc(rowBytes * IMAGE_ROWS);
  for (let y = 0; y < IMAGE_ROWS; y++) {
    for (let x = 1; x < rowBytes; x++) pixels[y * rowBytes + x] = next() & 0xff;
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", zlib.deflateSync(pixels, { level: 9 })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

function indexPage(version) {
  const each = (make) => Array.from({ length: FILES_OF_EACH_KIND }, (_, i) => make(i)).join("");
  return (
    `<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n<title>Many files</title>\n` +
    each((i) => `<link rel="stylesheet" href="${sheetName(i)}">\n`) +
    each((i) => `<script src="${scriptName(i)}"></script>\n`) +
    `</head>\n<body>\n<h1 id="version">Version ${version}</h1>\n<div class="marks">` +
    each((i) => `<i class="m${pad3(i)}"></i>`) +
    `</div>\n<p>\n` +
    each((i) => `<img src="${imageName(i)}" width="${IMAGE_SIDE}" height="${IMAGE_ROWS}" alt="">\n`) +
    `</p>\n</body>\n</html>\n`
  );
}

// The files of `version` (a number of one digit, so every version has the same sizes),
// by name.
export function manyFilesApp(version = 1) {
  if (!(version >= 0 && version <= 9)) throw new Error(`version ${version}: one digit only`);
  const files = { "index.html": indexPage(version) };
  for (let i = 0; i < FILES_OF_EACH_KIND; i++) {
    files[scriptName(i)] = script(i, version);
    files[sheetName(i)] = sheet(i, version);
    files[imageName(i)] = image(i, version);
  }
  return files;
}

export function writeManyFilesApp(dir, version = 1) {
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, content] of Object.entries(manyFilesApp(version))) {
    fs.writeFileSync(path.join(dir, name), content);
  }
  return dir;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (!process.argv[2]) {
    console.error("usage: node many_files_app.mjs DIR [VERSION]");
    process.exit(2);
  }
  writeManyFilesApp(process.argv[2], Number(process.argv[3] ?? 1));
}
