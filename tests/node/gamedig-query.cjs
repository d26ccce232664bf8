// Queries one game server on 127.0.0.1 with gamedig and prints what it read
// as JSON on standard output; any failure is printed on standard error with
// exit status 1.
// usage: node gamedig-query.cjs <folder holding node_modules> <game type> <port>
'use strict'
const { createRequire } = require('node:module')
const path = require('node:path')

const [toolsDir, type, port] = process.argv.slice(2)
const { GameDig } = createRequire(path.join(path.resolve(toolsDir), 'package.json'))('gamedig')

GameDig.query({
  type,
  host: '127.0.0.1',
  port: Number(port),
  // A player list that never comes must fail the query, not read as empty.
  requestPlayersRequired: true,
  maxRetries: 1,
  socketTimeout: 3000,
  attemptTimeout: 10000
}).then((state) => {
  process.stdout.write(JSON.stringify(state) + '\n')
}).catch((err) => {
  process.stderr.write(String((err && err.message) || err) + '\n')
  process.exit(1)
})
