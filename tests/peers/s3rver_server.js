// An S3-compatible server we did not write, for the notes sync: s3rver on 127.0.0.1 with one
// bucket and its one account (credentials "S3RVER"/"S3RVER"; it refuses other access keys).
// usage: node s3rver_server.js <folder> <bucket>
// Prints "listening <port>" once it serves; ends when its standard input closes.
'use strict';
const S3rver = require('s3rver');

const [directory, bucket] = process.argv.slice(2);
const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  configureBuckets: [{ name: bucket }],
});
server.run().then((address) => {
  process.stdout.write(`listening ${address.port}\n`);
});
process.stdin.on('end', () => server.close().then(() => process.exit(0)));
process.stdin.resume();
