// The About page's links: the project's site and the credits, each a page that open_url opens.

export const WEBSITE = 'https://corvyn.app';
export const CONTACT = 'https://corvyn.app/support';

/** What Corvyn is built on, each with the repository that holds it. */
export const CREDITS = [
  {
    name: 'GTK and WebKitGTK',
    description: 'desktop shell',
    licence: 'LGPL-2.1+',
    page: 'https://github.com/WebKit/WebKit',
  },
  { name: 'Svelte', description: 'interface', licence: 'MIT', page: 'https://github.com/sveltejs/svelte' },
  {
    name: 'Geist and Geist Mono',
    description: 'typefaces by Vercel',
    licence: 'SIL OFL 1.1',
    page: 'https://github.com/vercel/geist-font',
  },
  { name: 'Lucide', description: 'icons', licence: 'ISC', page: 'https://github.com/lucide-icons/lucide' },
  {
    name: 'C++ libraries',
    description: 'libcurl, RE2, fmt, nlohmann/json, Brotli, libzip, OpenSSL and more',
    licence: 'MIT / BSD / Apache-2.0',
    page: 'https://github.com/curl/curl',
  },
] as const;
