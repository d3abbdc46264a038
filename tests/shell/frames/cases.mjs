// Calls whose frames, as the page script builds them, are kept beside this
// file (<name>.frame). The page script's Vitest test builds them again and
// compares; the native tests decode them into <name>.json.
const count = (n, f) => Array.from({ length: n }, (_, i) => f(i));

export const frameCases = [
  {
    name: 'align_images',
    command: 'align_images',
    args: () => ({
      baseImgBytes: new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 255]),
      compareImgBytes: new Uint8Array([10]),
    }),
  },
  {
    // Long lists of byte values travel as bytes, short ones and other
    // numbers as JSON; other typed arrays become lists.
    name: 'mixed_lists',
    command: '命令',
    args: () => ({
      long: count(70, (i) => (i * 37) % 256),
      short: [1, 2, 3],
      notBytes: count(70, (i) => i * 4),
      floats: new Float32Array([0.5, 2]),
      nested: { clamped: new Uint8ClampedArray([7, 8]), text: 'a "quoted" 字' },
    }),
  },
  { name: 'no_arguments', command: 'ping', args: () => undefined },
  {
    // A text that looks like the script's own placeholder stays a text.
    name: 'placeholder_lookalike',
    command: 'c',
    args: () => ({ a: '__ornivo_bytes_x__', b: new Uint8Array(0) }),
  },
];
