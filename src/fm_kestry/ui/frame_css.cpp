// The dashboard's style sheets. One dark palette whatever the system preference; no font files are
// shipped, so the named fonts fall back to the system ones.
#include "fm_kestry/ui/frame.hpp"

namespace fmk::ui {

// Holds the dashboard's styling as two constant strings of CSS text: one for the frame and its
// shared components, one for the search pages. The first defines the colour tokens on :root and
// the second only reads them, so the search sheet needs the frame sheet on the same page. Within
// each string the order matters: general rules come first and narrow-screen overrides last,
// because the later of two equally specific rules wins. Class names such as GOOD or WOULD_START
// are the contract with the page markup, and both sides must spell them alike.
const char* const FRAME_CSS = R"CSS(
:root{color-scheme:dark;--bg:#0A111D;--surface:#111A2B;--surface-2:#182439;--pitch:#0F2A1E;--ink:#E9EDF3;--muted:#8E9AAE;
--soft:#B8C2D3;--line:#1C2940;--line-2:#2A3B58;--accent:#4CC3D9;--accent-soft:#182439;--warning:#E8B33A;--warning-soft:#2A2312;
--vantor:#4CC3D9;--orrel:#A895F2;--kestry:#E0AE4A;--good:#3DBE8B;--watch:#E8B33A;--problem:#F06A4A;--unknown:#7C8A84}
*{box-sizing:border-box}
html,body{margin:0;background:var(--bg);color:var(--ink)}
body{font:15px/1.5 "IBM Plex Sans","Segoe UI",system-ui,sans-serif}
a{color:var(--accent)}
.num,.mono,td.num{font-family:"IBM Plex Mono",Consolas,ui-monospace,monospace;font-variant-numeric:tabular-nums}
h1,h2,h3{font-family:"IBM Plex Sans Condensed","Arial Narrow","Segoe UI",sans-serif;text-transform:uppercase;letter-spacing:.07em}
h1{font-size:1.7rem;line-height:1.2;margin:0 0 12px}
h2{font-size:1.12rem;margin:0 0 12px}
.page{display:flex;min-height:100vh}
.side{flex:0 0 232px;width:232px;background:#0C1422;border-right:1px solid var(--line);padding:22px 14px;display:flex;flex-direction:column;gap:18px}
.main{flex:1;min-width:0}
main{max-width:1320px;padding:22px 26px 40px}
.logo{display:flex;align-items:center;gap:10px;color:var(--ink);text-decoration:none}
.mark{position:relative;flex:0 0 36px;width:36px;height:36px;border-radius:8px;border:1.5px solid var(--ink);display:grid;place-items:center;font-weight:700;font-size:14px}
.mark::after{content:"";position:absolute;left:0;right:0;top:50%;height:1px;background:var(--vantor);opacity:.8}
.brand{font-size:1.4rem;font-weight:750;line-height:1.1}
.tagline{font-size:11px;line-height:1.35;color:var(--muted)}
nav.nav{display:flex;flex-direction:column;gap:2px}
nav.nav a{font-size:13px;padding:8px 10px;border-radius:6px;color:var(--muted);text-decoration:none}
nav.nav a:hover{color:var(--ink);background:var(--surface)}
nav.nav a[aria-current="page"]{color:var(--ink);font-weight:600;background:var(--surface-2)}
.group{font-size:11px;font-weight:600;letter-spacing:.1em;padding:12px 10px 4px;color:var(--muted)}
.group.vt{color:var(--vantor)}.group.ol{color:var(--orrel)}.group.ky{color:var(--kestry)}
.controls{margin-top:auto;font-size:12px;display:flex;flex-direction:column;gap:10px}
.controls form{display:flex;flex-wrap:wrap;gap:6px;align-items:center;margin:0}
.controls label{display:flex;flex-direction:column;gap:4px;color:var(--muted)}
.hint,.muted{color:var(--muted);font-size:12px}
.ctx{display:flex;flex-wrap:wrap;gap:10px 26px;padding:12px 26px;border-bottom:1px solid var(--line);font-size:12px;color:var(--muted)}
.ctx b{color:var(--ink);font-weight:600}
.card{background:var(--surface);border:1px solid var(--line);border-radius:14px;padding:18px;margin:12px 0}
.card.vt{border-top:3px solid var(--vantor)}.card.ol{border-top:3px solid var(--orrel)}.card.ky{border-top:3px solid var(--kestry)}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(230px,1fr));gap:14px}.grid>*{min-width:0}
.stat{font-size:1.7rem;font-weight:700}
.topline{display:flex;justify-content:space-between;flex-wrap:wrap;gap:10px}
button,.button{display:inline-block;border:1px solid var(--line-2);border-radius:9px;padding:9px 13px;background:var(--bg);color:var(--ink);font:inherit;text-decoration:none;cursor:pointer}
button.small{padding:4px 9px;font-size:12px}
small{font-size:max(11px,.83em)}
button.primary,.button.primary{background:var(--accent);border-color:var(--accent);color:#0B1411}
.pill{display:inline-block;border-radius:999px;padding:2px 8px;font-size:.76rem;background:var(--surface-2);border:1px solid var(--line-2)}
.pill.unavailable{background:none;border-style:dashed;color:var(--soft)}
.notice{background:var(--warning-soft);color:#F1D58A;border:1px dashed var(--warning);padding:12px;border-radius:8px;margin:0 0 12px}
.empty{color:var(--muted);padding:16px;background:var(--bg);border-radius:8px}
table{width:100%;border-collapse:collapse;font-size:.91rem}
th,td{text-align:left;vertical-align:top;padding:9px 10px;border-bottom:1px solid #1A2639}
th{color:var(--muted);font-size:11px;font-weight:600;text-transform:uppercase;letter-spacing:.08em}
td.num,th.num{text-align:right}
.table-wrap{overflow-x:auto}
.filters{display:flex;flex-wrap:wrap;align-items:flex-end;gap:10px}
.filters label{display:flex;flex-direction:column;gap:4px;font-size:.86rem;color:var(--muted)}
select,input[type=number],input[type=text]{padding:8px;border:1px solid var(--line-2);border-radius:7px;background:var(--bg);color:var(--ink);font:inherit}
.tag-input{width:min(36ch,70vw)}
.bar{height:8px;min-width:100px;background:var(--line);border-radius:8px;overflow:hidden}.bar>span{display:block;height:100%;background:var(--accent)}
svg.pitch{max-width:520px;background:var(--accent-soft);border-radius:10px;font-size:11px}svg.pitch text{fill:var(--ink)}svg.pitch text.out{fill:var(--problem);font-weight:600}
svg.chart{width:100%;max-height:250px;font-size:11px}svg.chart text{fill:var(--muted)}
.state{display:inline-block;font-size:11px;font-weight:600;letter-spacing:.08em;padding:4px 9px;border-radius:6px;color:#0B1411}
.state.GOOD{background:var(--good)}.state.WATCH,.state.BRIEF{background:var(--watch)}.state.PROBLEM{background:var(--problem)}
.pl-status{font-size:11px;color:var(--soft)}.pl-status.out{color:var(--problem);font-weight:600}.pl-next{display:block;font-size:11px;color:var(--soft);max-width:14ch;white-space:normal}
.state.UNKNOWN,.state.NONE,.state.NOT_AVAILABLE{background:none;color:var(--soft);border:1px dashed var(--unknown)}
.src{font-size:11px;letter-spacing:.08em;padding:2px 6px;border-radius:4px;background:var(--surface-2)}
.src.PROJECTION,.src.EXPERIMENTAL,.src.HANDOFF{background:none;border:1px solid var(--line-2);color:var(--soft)}
.src.NOT-AVAILABLE,.src.HYPOTHESIS{background:none;border:1px dashed var(--line-2);color:var(--soft)}
.seg{display:inline-flex;flex-wrap:wrap;max-width:100%;gap:4px;padding:4px;border-radius:10px;background:var(--surface)}
.seg a{font-size:12px;font-weight:600;letter-spacing:.08em;padding:9px 14px;border-radius:7px;color:var(--soft);text-decoration:none}
.seg a[aria-current="true"]{color:#0B1411;background:var(--ink)}
.seg a.vt[aria-current="true"]{background:var(--vantor)}.seg a.ol[aria-current="true"]{background:var(--orrel)}.seg a.ky[aria-current="true"]{background:var(--kestry)}
.board{display:flex;flex-wrap:wrap;gap:24px}.board-pitch{flex:1 1 480px;max-width:600px}
.pitchbox{position:relative;aspect-ratio:100/128;background:var(--pitch);border:1px solid #1F4434;border-radius:14px}
.pitchbox svg.lines{position:absolute;inset:0;width:100%;height:100%;stroke:#EDEDE6;stroke-opacity:.22;fill:none}
.dir{position:absolute;top:8px;left:10px;font-size:11px;letter-spacing:.14em;color:#9DB5A9}
.node{position:absolute;transform:translate(-50%,-50%);display:flex;flex-direction:column;align-items:center;text-align:center;color:var(--ink);text-decoration:none}
.dot{width:44px;height:44px;border-radius:50%;display:grid;place-items:center;font:600 11px "IBM Plex Mono",Consolas,monospace;color:#0B1411}
.dot.GOOD{background:var(--good)}.dot.WATCH,.dot.BRIEF{background:var(--watch)}.dot.PROBLEM{background:var(--problem)}
.dot.UNKNOWN{border:2px dashed #9AA8A1;color:var(--soft)}.dot.NONE{background:#2E3F38;color:var(--soft)}
.node.current .dot{box-shadow:0 0 0 3px var(--pitch),0 0 0 5px var(--lens,var(--accent))}
.who{font-size:12px;font-weight:600}.what{font-size:11px;color:var(--soft);max-width:150px}
/* A name and a standing wrap under their player, clear of the neighbours' labels (the server keeps each to
   a few short lines). */
.node .who{max-width:110px;line-height:1.25;overflow-wrap:anywhere}
.node .pl-status,.node .what{max-width:96px;line-height:1.25}.node .pl-status{display:block;white-space:nowrap}
.legend{display:flex;flex-wrap:wrap;gap:12px;font-size:12px;color:var(--muted)}
.legend i{display:inline-block;width:12px;height:12px;border-radius:50%;margin-right:5px;vertical-align:middle}
.board-side{display:flex;flex-direction:column;gap:14px;flex:1 1 320px;min-width:0}.board-side .topline .state{align-self:flex-start}
.tile{background:var(--bg);border-radius:10px;padding:12px}.tile .k{font-size:11px;letter-spacing:.12em;color:var(--muted)}
.why{display:flex;flex-direction:column;font-size:12px}.why .met,.why .ok{color:var(--good)}.why .unmet,.why .no{color:var(--muted)}
.depthrow{display:flex;align-items:center;gap:10px}.depthrow .bar{width:120px;height:6px;min-width:0}.depthrow .bar>span{background:var(--orrel)}
.findlink{display:flex;align-items:center;min-height:44px;border:1px solid var(--kestry);border-radius:9px;padding:0 12px;color:#F3CF85;text-decoration:none}
.k-eyebrow{font-size:11px;letter-spacing:.12em;color:var(--muted)}
.verdict{font:700 20px "IBM Plex Sans Condensed","Arial Narrow","Segoe UI",sans-serif}
svg:not([width]):not(.chart):not(.pitch):not(.lines){width:20px;height:20px;fill:none;stroke:currentColor;stroke-width:1.8;stroke-linecap:round;stroke-linejoin:round}
.decide-buttons{display:flex;flex-wrap:wrap;gap:8px;margin:8px 0}.decide-buttons form{margin:0}
.decide ul.recorded{margin:6px 0;padding-left:18px}
.menu-toggle{position:absolute;opacity:0;width:1px;height:1px}
.menu-button{display:none}
.menu-toggle:focus-visible+.menu-button{outline:2px solid var(--accent)}
main,.ctx{overflow-wrap:break-word}
main img,main svg{max-width:100%}
/* A drawing keeps at least the size it was drawn for, so that none of its text reads under 11 px; a narrower box
   scrolls it sideways. */
main :has(>svg[role=img]):not(.pitchbox){overflow-x:auto}
svg[role=img][viewBox^="0 0 200 "]{min-width:200px}svg[role=img][viewBox^="-30 0 400 "]{min-width:400px}
svg[role=img][viewBox^="0 0 420 "]{min-width:420px}svg[role=img][viewBox^="0 0 520 "]{min-width:520px}
svg[role=img][viewBox^="0 0 600 "]{min-width:600px}svg[role=img][viewBox^="-20 -20 560 "]{min-width:560px}svg[role=img][viewBox^="0 0 640 "]{min-width:640px}
@media (max-width:820px){
.page{flex-direction:column}
.side{width:auto;flex:none;border-right:none;border-bottom:1px solid var(--line);padding:12px 14px;flex-direction:row;flex-wrap:wrap;align-items:center;justify-content:space-between;gap:10px}
.menu-button{display:inline-block}
.side nav.nav,.side .controls{display:none;width:100%}
.menu-toggle:checked~nav.nav,.menu-toggle:checked~.controls{display:flex}
nav.nav{flex-direction:row;flex-wrap:wrap}
.group{width:100%}
.controls{margin-top:0}
main{padding:18px 16px 32px}
.ctx{padding:10px 16px}
main table{display:block;max-width:100%;overflow-x:auto}
/* A table or a drawing wider than the screen marks its right edge with a glow and a column of arrows while
   content lies beyond it; at the end the cover, which scrolls with the content, hides them. */
main table,main .chartcard:has(>svg[role=img]){background:linear-gradient(to left,var(--surface) 40%,rgba(17,26,43,0)) right/36px 100% no-repeat local,
url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='8' height='40'%3E%3Cpath d='M2 14l4 6-4 6' fill='none' stroke='%234CC3D9' stroke-width='2' stroke-linecap='round'/%3E%3C/svg%3E") right 3px top/8px 40px repeat-y scroll,
radial-gradient(farthest-side at 100% 50%,rgba(76,195,217,.55),rgba(76,195,217,0)) right/16px 100% no-repeat scroll}
main .chartcard:has(>svg[role=img]){background-color:var(--surface)}
.board>*{flex-basis:100%;min-width:0}
}
@media (max-width:520px){
/* A phone's pitch is taller and its labels narrower, so that neighbours' names stay apart; the roles and the
   next match's player, too long for the width, are read in the selected player's panel. */
.pitchbox{aspect-ratio:100/160}
.dot{width:32px;height:32px;font-size:11px}
/* A label near the pitch's edge is as wide as its own limit, not squeezed to the room left of the edge. */
.node{width:max-content}
.node .who,.node .pl-status{max-width:76px;font-size:11px;line-height:1.2;overflow-wrap:anywhere}
/* A standing runs to several words and lines: kept narrower, clear of the next player's name. */
.node .pl-status{max-width:72px}
.node .what,.node .pl-next{display:none}
.node.edge-l{transform:translate(-14px,-50%);align-items:flex-start;text-align:left}
.node.edge-r{transform:translate(calc(-100% + 14px),-50%);align-items:flex-end;text-align:right}
}
)CSS";

// Selection here tests for the mere presence of aria-current, so even aria-current="false" would
// highlight a position or chip; elements that aren't current must leave the attribute out. The
// frame sheet differs by comparing the value with "page" or "true". A current position changes its
// background and a weak one its border and inner shadow, so one position can show both marks.
const char* const ROLE_SEARCH_CSS = R"CSS(
.rs-layout{display:grid;grid-template-columns:minmax(220px,300px) 1fr;gap:16px}
.rs-pitch{display:grid;gap:8px;padding:10px;background:var(--accent-soft);border:1px solid var(--line);border-radius:10px}
.rs-line{display:flex;justify-content:space-evenly}
.rs-pos{min-width:52px;border-radius:999px;font-size:.8rem;padding:4px 8px;background:var(--surface)}
.rs-pos[aria-current]{background:var(--kestry);color:#0B1411}
.rs-pos.weak{border-color:var(--warning);box-shadow:inset 0 0 0 1px var(--warning)}
.rs-cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(270px,1fr));gap:12px}
.rs-card{border:1px solid var(--line);border-radius:11px;padding:12px}
.rs-card h3{font-size:1rem;text-transform:none;letter-spacing:0}
.rs-scores{display:flex;gap:14px;font-variant-numeric:tabular-nums}.rs-scores b{font-size:1.15rem}
.rs-chips{display:flex;flex-wrap:wrap;gap:6px}.rs-chips [aria-current]{border-color:var(--kestry);color:#F3CF85}
.rs-impact{font-weight:650}.rs-impact.WOULD_START,.rs-impact.NO_INCUMBENT{color:var(--accent)}.rs-impact.DEPTH{color:var(--muted)}
.rs-budget.EXCEEDS{color:var(--warning)}
.rs-table th a{color:var(--muted)}.rs-table th a.active{color:var(--kestry);font-weight:700}
.rs-table tr.current td{background:#1C2A20}.rs-table tr.current td:first-child{box-shadow:inset 3px 0 0 var(--kestry)}
.rs-layout input[type=number]{width:6.5em}
.rs-layout>*{min-width:0}
@media (max-width:820px){.rs-layout{grid-template-columns:minmax(0,1fr)}.rs-line{flex-wrap:wrap;gap:4px}}
)CSS";

}  // namespace fmk::ui
