// Which profile the Fast Flags page edits. Kept outside the page so that the Profiles page can
// choose it before navigating there, and so that it survives leaving the page.

export const flagsEditTarget = $state<{ id: string | null }>({ id: null });
