// The MCP SDK's own minimal stdio server with one tool that answers at once: the yardstick the
// round-trip benchmark measures `wendro mcp` against.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

const server = new McpServer({ name: 'sdk-minimal', version: '1.0.0' });
server.registerTool('echo', { description: 'Answers "ok"' }, async () => ({ content: [{ type: 'text', text: 'ok' }] }));
await server.connect(new StdioServerTransport());
