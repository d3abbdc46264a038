// PDFs written by hand for the real-application tests and benchmarks: pages
// of filled rectangles (blocks standing for lines of text), small and quick
// to render, with no font or library involved.
import { writeFileSync } from 'node:fs';

// `pages`: each { width, height (points), blocks: [[x, y, w, h], ...] in
// points from the top left }. Returns the file's bytes.
export function pdfBytes(pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add(null);
  const tree = add(null);
  const kids = [];
  for (const { width, height, blocks } of pages) {
    const ops = blocks.map(([x, y, w, h]) => `${x} ${height - y - h} ${w} ${h} re`).join('\n');
    const stream = `0 g\n${ops}${ops ? '\nf' : ''}\n`;
    const content = add(`<< /Length ${Buffer.byteLength(stream)} >>\nstream\n${stream}endstream`);
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 ${width} ${height}] /Resources << >> /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let text = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = Buffer.byteLength(text);
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = Buffer.byteLength(text);
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  text += offsets.map((at) => `${String(at).padStart(10, '0')} 00000 n \n`).join('');
  text += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(text, 'latin1');
}

// A page of "text": rows of word blocks whose widths follow from the page
// number and the row, so every page differs from the others.
export function textPage(number, { width = 298, height = 420, rows = 30 } = {}) {
  const blocks = [];
  for (let row = 0; row < rows; row++) {
    let x = 30;
    for (let word = 0; x < width - 60; word++) {
      const w = 8 + ((number * 7 + row * 13 + word * 5) % 23);
      blocks.push([x, 30 + row * 12, w, 6]);
      x += w + 4;
    }
  }
  return { width, height, blocks };
}

export function writePdf(path, pages) {
  writeFileSync(path, pdfBytes(pages));
}
