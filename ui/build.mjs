// Assembles the single self-contained page quillhaven_ui.html from the readable
// sources in ui/src: the script (with its npm libraries and the world outline)
// and the style sheet are bundled by esbuild and inlined into the HTML template,
// so the page needs nothing from the network. Usage: node ui/build.mjs OUTPUT
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
if (!output) {
    console.error('Usage: node ui/build.mjs OUTPUT.html');
    process.exit(2);
}

const script = await esbuild.build({
    entryPoints: [resolve(here, 'src/main.jsx')],
    bundle: true,
    minify: true,
    format: 'iife',
    target: ['chrome110', 'firefox110', 'safari16'],
    jsx: 'automatic',
    jsxImportSource: 'preact',
    legalComments: 'none',
    write: false,
    logLevel: 'warning',
});
const style = await esbuild.build({
    entryPoints: [resolve(here, 'src/style.css')],
    bundle: true,
    minify: true,
    write: false,
    logLevel: 'warning',
});

// Inline text must not close its own element early.
const scriptText = script.outputFiles[0].text.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
const styleText = style.outputFiles[0].text.replace(/<\/(style)/gi, '<\\/$1');

const template = readFileSync(resolve(here, 'src/index.html'), 'utf8');
if (!template.includes('/*STYLE*/') || !template.includes('/*SCRIPT*/')) {
    console.error('The page template lacks its /*STYLE*/ or /*SCRIPT*/ slot.');
    process.exit(1);
}
const page = template.replace('/*STYLE*/', () => styleText).replace('/*SCRIPT*/', () => scriptText);

mkdirSync(dirname(resolve(output)), { recursive: true });
writeFileSync(output, page);
console.log(`Built ${output} (${Math.round(page.length / 1024)} KiB)`);
