// Walks the running demo site in headless Chromium as a visitor would: the home page, two
// listings (every icon must load), the guestbook form, the image map's four regions and
// the protected area behind a login. A screenshot of each step goes to SCREENSHOT_DIR.
// Usage: node browser_check.js BASE_URL SCREENSHOT_DIR CHROMIUM
// Exits 0 when every step passed, 1 on the first failure, 77 when Chromium cannot start.
'use strict';

const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [base, shots, chromium] = process.argv.slice(2);
const STEP_TIMEOUT_MS = 15000;
const LAUNCH_TIMEOUT_MS = 30000;
const TOTAL_TIMEOUT_MS = 120000;

class StepFailure extends Error {}

function check(condition, message) {
  if (!condition) throw new StepFailure(message);
}

let browser = null;
const watchdog = setTimeout(() => {
  console.error(`FAIL: the browser check took longer than ${TOTAL_TIMEOUT_MS / 1000} s`);
  if (browser) browser.process()?.kill('SIGKILL');
  process.exit(1);
}, TOTAL_TIMEOUT_MS);

// Every answer the page received, so that a step can name the ones that went wrong.
function watch(page) {
  const seen = [];
  page.on('response', (response) => seen.push(`${response.status()} ${response.url()}`));
  page.on('requestfailed', (request) =>
    seen.push(`failed ${request.url()}: ${request.failure()?.errorText}`));
  return seen;
}

async function open(page, url, status = 200) {
  const response = await page.goto(base + url, { waitUntil: 'load' });
  check(response !== null, `${url}: no answer`);
  check(response.status() === status, `${url}: status ${response.status()}, expected ${status}`);
  return response;
}

async function screenshot(page, name) {
  await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });
}

async function text(page, selector) {
  return page.$eval(selector, (element) => element.textContent.trim());
}

const steps = [
  ['the home page', async (page) => {
    await open(page, '/');
    check((await page.title()) === 'Tarnwick demo', `title "${await page.title()}"`);
    check((await text(page, 'h1')) === 'Welcome to Tarnwick', 'no welcome heading');
    const links = await page.$$eval('a', (anchors) => anchors.map((a) => a.getAttribute('href')));
    for (const wanted of ['/docs/', '/files/', '/map/', '/messages/guestbook.htm', '/private/']) {
      check(links.includes(wanted), `no link to ${wanted} among ${links.join(' ')}`);
    }
    await screenshot(page, 'home');
  }],

  ['the listings and their icons', async (page) => {
    for (const [url, name, entries] of [['/docs/', 'listing-docs', 3], ['/files/', 'listing-files', 4]]) {
      await open(page, url);
      // Every picture has finished (loaded or failed) once "load" fired.
      const images = await page.$$eval('img', (all) =>
        all.map((img) => ({ src: img.currentSrc || img.src, width: img.naturalWidth, done: img.complete })));
      check(images.length >= entries, `${url}: ${images.length} pictures, expected at least ${entries}`);
      const broken = images.filter((img) => !img.done || img.width === 0).map((img) => img.src);
      check(broken.length === 0, `${url}: pictures that did not load: ${broken.join(' ')}`);
      check(images.some((img) => img.src.endsWith('/icons/folder.gif')), `${url}: no folder icon`);
      // The listing's links lead to the entries on this server.
      const hrefs = await page.$$eval('pre a', (anchors) => anchors.map((a) => a.href));
      check(hrefs.length >= entries, `${url}: ${hrefs.length} entries, expected at least ${entries}`);
      for (const href of hrefs) {
        check(href.startsWith(base + url), `${url}: entry link ${href} leaves the folder`);
      }
      await screenshot(page, name);
    }
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('pre a[href$="README"]')]);
    check(page.url() === `${base}/files/README`, `following README led to ${page.url()}`);
  }],

  ['the guestbook form', async (page) => {
    await open(page, '/messages/guestbook.htm');
    const marker = `Signed by Chromium ${process.pid}`;
    await page.type('input[name="name"]', 'Headless Visitor');
    await page.type('input[name="email"]', 'visitor@localhost');
    await page.type('input[name="subject"]', 'A browser was here');
    await page.type('textarea[name="text"]', marker);
    const [response] = await Promise.all([
      page.waitForNavigation({ waitUntil: 'load' }),
      page.click('input[type="submit"]'),
    ]);
    check(response !== null && response.status() === 200,
      `posting the form: status ${response && response.status()}`);
    check(response.request().method() === 'POST', 'the form was not posted');
    // The post is appended to the board itself.
    await open(page, '/messages/guestbook.htm');
    const board = await page.$eval('body', (body) => body.innerText);
    check(board.includes(marker), `the board does not show the post: ${board.slice(-400)}`);
    check(board.includes('A browser was here'), 'the board does not show the subject');
    await screenshot(page, 'guestbook');
  }],

  ['the image map', async (page) => {
    // Where to click in the 240 x 160 picture, and the page the region leads to.
    const regions = [[60, 50, 'rect'], [170, 50, 'circle'], [120, 130, 'polygon'], [230, 150, 'default']];
    for (const [x, y, name] of regions) {
      await open(page, '/map/');
      const map = await page.$('img[ismap]');
      check(map !== null, 'no ismap picture on /map/');
      const size = await map.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
      check(size[0] === 240 && size[1] === 160, `the map picture is ${size.join(' x ')}`);
      const box = await map.boundingBox();
      await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.mouse.click(box.x + x, box.y + y)]);
      const wanted = `${base}/map/${name}.htm`;
      check(page.url() === wanted, `a click at ${x},${y} led to ${page.url()}, expected ${wanted}`);
      await screenshot(page, `map-${name}`);
    }
  }],

  ['the protected area', async (page) => {
    // Without credentials the server asks for a login; headless Chromium, which has no
    // dialog to show, either shows the 401 page or ends the navigation with an error.
    const denied = await page.goto(`${base}/private/`)
      .then((response) => `status ${response && response.status()}`, (error) => error.message);
    check(/^status 401$|ERR_INVALID_AUTH_CREDENTIALS/.test(denied), `/private/ without a login: ${denied}`);
    await page.authenticate({ username: 'demo', password: 'demo' });
    await open(page, '/private/');
    check((await text(page, 'h1')) === 'Staff only', `heading "${await text(page, 'h1')}"`);
    await screenshot(page, 'private');
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('a[href="/private/plans.txt"]')]);
    const plans = await page.$eval('body', (body) => body.innerText);
    check(page.url() === `${base}/private/plans.txt` && plans.length > 0, `the plans: ${page.url()}`);
  }],
];

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  try {
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      timeout: LAUNCH_TIMEOUT_MS,
      // CI runs as root, where Chromium's sandbox cannot start.
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'],
    });
  } catch (error) {
    console.log(`SKIPPED: Chromium (${chromium}) could not start: ${error.message.split('\n')[0]}`);
    return 77;
  }
  console.log(`Chromium ${await browser.version()} on ${base}`);
  try {
    for (const [name, run] of steps) {
      // A fresh page for each step: no login or history carries over.
      const page = await browser.newPage();
      page.setDefaultTimeout(STEP_TIMEOUT_MS);
      page.setDefaultNavigationTimeout(STEP_TIMEOUT_MS);
      await page.setViewport({ width: 800, height: 600 });
      const seen = watch(page);
      try {
        await run(page);
      } catch (error) {
        const why = error instanceof StepFailure ? error.message : `${error.name}: ${error.message}`;
        console.error(`FAIL: ${name}: ${why}`);
        console.error(`  at ${page.url()}; answers seen:\n    ${seen.join('\n    ')}`);
        await screenshot(page, 'failure').catch(() => {});
        return 1;
      }
      await page.close();
      console.log(`ok: ${name}`);
    }
  } finally {
    await browser.close().catch(() => {});
  }
  console.log(`screenshots in ${shots}`);
  return 0;
}

main().then((code) => {
  clearTimeout(watchdog);
  process.exit(code);
}, (error) => {
  console.error(`FAIL: ${error.stack}`);
  process.exit(1);
});
