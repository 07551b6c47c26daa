// Prints the reference table for tst_material_scheme: every colour role of the tonal-spot
// scheme (contrast 0, dark and light) for the preset seed colours, plus a few HCT
// conversions, as computed by @material/material-color-utilities (a development-only
// dependency). Run from the repository root and commit the output:
//   node tests/utils/color/make-scheme-oracle.mjs > tests/utils/color/scheme-oracle.json
import { register } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

// Version 0.4.0 of the package has a few import specifiers without ".js", which Node's
// ES module resolver rejects; retry such specifiers with the extension added.
const resolveHook = `
export async function resolve(specifier, context, next) {
  try {
    return await next(specifier, context);
  } catch (error) {
    if (error && error.code === 'ERR_MODULE_NOT_FOUND' && specifier.startsWith('.')
        && !specifier.endsWith('.js'))
      return next(specifier + '.js', context);
    throw error;
  }
}`;
register('data:text/javascript,' + encodeURIComponent(resolveHook));

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const packageDir = path.join(repoRoot,
    'third_party/npm/node_modules/@material/material-color-utilities');
const mcu = await import(pathToFileURL(path.join(packageDir, 'index.js')).href);
const { Hct, SchemeTonalSpot, MaterialDynamicColors } = mcu;

const seeds = [0xFFD4AF37, 0xFF6750A4, 0xFF16A34A, 0xFFE11D48, 0xFF0EA5E9, 0xFFF59E0B];
const roles = [
  'primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer',
  'secondary', 'onSecondary', 'secondaryContainer', 'onSecondaryContainer',
  'tertiary', 'onTertiary', 'tertiaryContainer', 'onTertiaryContainer',
  'error', 'onError', 'errorContainer', 'onErrorContainer',
  'background', 'onBackground', 'surface', 'onSurface', 'surfaceVariant', 'onSurfaceVariant',
  'outline', 'outlineVariant', 'shadow', 'scrim', 'inverseSurface', 'inverseOnSurface',
  'inversePrimary', 'surfaceTint', 'surfaceDim', 'surfaceBright', 'surfaceContainerLowest',
  'surfaceContainerLow', 'surfaceContainer', 'surfaceContainerHigh', 'surfaceContainerHighest',
];

const hex = (argb) => '0x' + (argb >>> 0).toString(16).toUpperCase().padStart(8, '0');

const colors = new MaterialDynamicColors();
const schemes = [];
for (const seed of seeds) {
  for (const dark of [true, false]) {
    const scheme = new SchemeTonalSpot(Hct.fromInt(seed), dark, 0.0);
    const table = {};
    for (const role of roles) {
      const color = colors[role]();
      if (!color) throw new Error(`role ${role} is missing from the package`);
      table[role] = hex(color.getArgb(scheme));
    }
    schemes.push({ seed: hex(seed), dark, specVersion: scheme.specVersion, roles: table });
  }
}

// HCT of a few colours, and the solver's answer for some hue/chroma/tone requests,
// including chromas beyond the sRGB gamut.
const hctColors = [...seeds, 0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFFFF0000, 0xFF00FF00,
                   0xFF0000FF, 0xFF123456, 0xFFFFFF00];
const hct = hctColors.map((argb) => {
  const h = Hct.fromInt(argb);
  return { argb: hex(argb), hue: h.hue, chroma: h.chroma, tone: h.tone };
});
const requests = [
  [0, 0, 50], [27.5, 36, 40], [90, 16, 80], [145, 200, 60], [200, 48, 30], [282.5, 120, 50],
  [359.9, 84, 90], [-30, 24, 70], [400, 24, 70], [60, 150, 99], [250, 8, 5], [110, 90, 95.5],
];
const solver = requests.map(([hue, chroma, tone]) =>
  ({ hue, chroma, tone, argb: hex(Hct.from(hue, chroma, tone).toInt()) }));

const pkg = JSON.parse(await import('node:fs').then((fs) =>
  fs.promises.readFile(path.join(packageDir, 'package.json'), 'utf8')));
console.log(JSON.stringify({
  source: `${pkg.name} ${pkg.version}, SchemeTonalSpot, contrast 0`,
  roles, schemes, hct, solver,
}, null, 2));
