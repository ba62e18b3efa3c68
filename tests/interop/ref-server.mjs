// A reference MCP stdio server made with the official TypeScript SDK's McpServer: one tool,
// "echo", taking {text} and giving it back as text and as structured content. The stdio
// round-trip benchmark compares varn-mcp's tools/list with this server's, a typical server
// built on the SDK. Its packages are the interop test's (npm ci in this folder).
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const server = new McpServer(
  { name: 'ref-server', title: 'MCP reference server', version: '1.0.0' },
  { instructions: 'Reference server: one tool, echo.' }
);

server.registerTool(
  'echo',
  {
    title: 'Echo',
    description: 'Returns the given text unchanged.',
    inputSchema: { text: z.string().describe('Text to echo back') },
    outputSchema: { text: z.string() },
    annotations: { readOnlyHint: true, openWorldHint: false }
  },
  async ({ text }) => ({
    content: [{ type: 'text', text }],
    structuredContent: { text }
  })
);

// Ends by itself at the end of standard input.
await server.connect(new StdioServerTransport());
