#include "fm_kestry/ui/sortable.hpp"

namespace fmk::ui {

// Numbers compare as numbers when both cells reduce to one (digits, points, minus signs; an empty
// remainder, a dash cell, reads 0); otherwise locale-aware text with numeric order, case and accents
// ignored. A cell of words without a digit is text: read as 0 a column of names would never sort.
std::string _sort_script() {
  return "<script>\n(function(){\n"
         "function num(t){if(!/[0-9]/.test(t)&&/[^\\s\\-\\u2013\\u2014.]/.test(t))return null;\n"
         "var s=t.replace(/[^0-9.\\-]/g,'');if(s==='')return 0;var n=Number(s);"
         "return isFinite(n)?n:null;}\n"
         "function cell(r,i){var c=r.cells[i];return c?c.textContent.trim():'';}\n"
         "document.querySelectorAll('table[data-sortable]').forEach(function(table){\n"
         "table.querySelectorAll('th.sortable').forEach(function(th){\n"
         "if(th.dataset.sortBound)return;th.dataset.sortBound='1';th.style.cursor='pointer';\n"
         "th.addEventListener('click',function(){\n"
         "var i=Number(th.dataset.column!==undefined?th.dataset.column:th.cellIndex);\n"
         "var dir=th.dataset.sortDir==='asc'?'desc':'asc';th.dataset.sortDir=dir;\n"
         "var body=table.tBodies[0];if(!body)return;\n"
         "var rows=Array.prototype.slice.call(body.rows);\n"
         "rows.sort(function(a,b){var x=cell(a,i),y=cell(b,i),nx=num(x),ny=num(y),r;\n"
         "if(nx!==null&&ny!==null)r=nx-ny;\n"
         "else r=x.localeCompare(y,undefined,{numeric:true,sensitivity:'base'});\n"
         "return dir==='asc'?r:-r;});\n"
         "rows.forEach(function(r){body.appendChild(r);});\n"
         "});});});\n})();\n</script>";
}

}  // namespace fmk::ui
