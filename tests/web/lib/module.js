// One of the page's own ES modules (web/page/), loaded into node for the tests of its plain
// functions. The page's files are modules by their syntax alone, which node reads only from a
// module URL: the source goes in as a data: URL, so a module loaded so may import nothing.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const { root } = require('./native');

async function pageModule(name) {
  const source = fs.readFileSync(path.join(root, 'web', 'page', name));
  return import(`data:text/javascript;base64,${source.toString('base64')}`);
}

module.exports = { pageModule };
